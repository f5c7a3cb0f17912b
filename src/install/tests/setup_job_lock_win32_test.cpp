// The setup job leaves the machine-wide lock free on every way it ends. The lock is
// checked from this thread after the job's own thread has ended: its owner could always
// take it again (a mutex is recursive for its owner), and a lock the job's thread kept
// when it ended shows here as abandoned rather than free.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "install/setup_job_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#include "support/scripted_http.h"

namespace molvane {
namespace {

// The window closes while the request is under way: the job ends with Cancelled.
class ClosingTransport final : public HttpTransport {
 public:
  explicit ClosingTransport(JobStateStore& state) : state_(state) {}
  Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig&, const Url&, std::uint64_t) override {
    state_.request_close();
    return std::unexpected(make_error(ErrorKind::Cancelled, "closed while connecting"));
  }

 private:
  JobStateStore& state_;
};

Result<ReleaseConfig> any_config() {
  return ReleaseConfig{.manifest_address =
                           parse_url("https://localhost:8443/v1/updates/desktop/stable/latest.json").value(),
                       .product_name = std::string(kProductName),
                       .public_key = {}};
}

TEST(SetupJobLock, FreeForAnotherThreadAfterTheJobEndsEveryWay) {
  enum class Ending { ConfigFails, ServerUnreachable, Status500, NoRelease, Cancelled };
  struct Case {
    std::string_view name;
    Ending ending;
  };
  const Case cases[] = {{"release facts cannot be made", Ending::ConfigFails},
                        {"server unreachable", Ending::ServerUnreachable},
                        {"HTTP 500", Ending::Status500},
                        {"no release (204)", Ending::NoRelease},
                        {"window closed (Cancelled)", Ending::Cancelled}};
  const std::wstring lock_name = L"Global\\" + win32::wide(kApplicationIdentifier) + L".transfer";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // A handle of this thread's own keeps the mutex in existence once the job closes its
    // handle, so what is seen below is the state the job left it in.
    const win32::UniqueKernel kept(CreateMutexW(nullptr, FALSE, lock_name.c_str()));
    ASSERT_TRUE(kept);

    JobStateStore state;
    std::vector<test::ScriptedResponse> script;
    if (c.ending == Ending::Status500) script.push_back({500, {}, ""});
    if (c.ending == Ending::NoRelease) script.push_back({204, {}, ""});
    test::ScriptedTransport scripted(script);  // empty script: the transport's own failure
    ClosingTransport closing(state);
    HttpTransport& transport = c.ending == Ending::Cancelled ? static_cast<HttpTransport&>(closing) : scripted;
    bool config_made = false;
    const SetupJobInputs inputs{[&]() -> Result<ReleaseConfig> {
                                  config_made = true;  // the lock is held by now
                                  if (c.ending == Ending::ConfigFails) {
                                    return std::unexpected(make_error(ErrorKind::Other, "no release facts"));
                                  }
                                  return any_config();
                                },
                                transport, state};
    std::thread([&] { run_worker(std::nullopt, std::string("C:\\MOLVANE"), inputs); }).join();
    ASSERT_TRUE(config_made) << "the job ended before it took the lock";
    EXPECT_EQ(std::holds_alternative<job::Failed>(state.snapshot()), c.ending != Ending::Cancelled);

    const DWORD wait = WaitForSingleObject(kept.get(), 0);
    EXPECT_EQ(wait, WAIT_OBJECT_0) << (wait == WAIT_ABANDONED ? "the job's thread ended still owning the lock"
                                       : wait == WAIT_TIMEOUT ? "the lock is still held"
                                                              : "the wait failed");
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      ASSERT_TRUE(ReleaseMutex(kept.get()));
    }
  }
}

}  // namespace
}  // namespace molvane
