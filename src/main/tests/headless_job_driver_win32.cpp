// Runs the setup job once without a window, as the window's worker will, and prints every
// stage it publishes, the outcome and the registration afterwards. For scripts/demo:
//
//   headless_job_driver --server https://localhost:PORT [--update VERSION] [--location FOLDER]
//                       [--trust-ca CA.pem] [--public-key KEY]
//   headless_job_driver --trust-ca CA.pem
//
// The release is checked against the build's public key, or the minisign public key KEY
// (its base64 text) of a test that signs with a throwaway key; --server replaces the build's
// base address (the demo's nginx listens on a free port). --trust-ca adds the demo's CA to
// the machine's "Root" store first, as a test prefix needs; alone, it does only that (for
// the window's tests, whose program then fetches from that prefix). Exit 0 after Completed
// or AlreadyCurrent (or once the CA is trusted), 1 otherwise, 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "install/installed_client_win32.h"
#include "install/setup_job_win32.h"
#include "main/job_state.h"
#include "molvane/built_in_names.h"
#include "molvane/manifest.h"
#include "molvane/release_settings.h"
#include "molvane/semver.h"
#include "molvane/win32/wide_text.h"
#include "molvane/win32/winhttp_transport.h"
#include "support/test_servers.h"

namespace molvane {
namespace {

std::string describe(const JobState& state) {
  struct Describe {
    std::string operator()(const job::Ready&) const { return "Ready"; }
    std::string operator()(const job::Connecting&) const { return "Connecting"; }
    std::string operator()(const job::Downloading& d) const {
      return "Downloading " + std::to_string(d.downloaded) + "/" + (d.total ? std::to_string(*d.total) : "?");
    }
    std::string operator()(const job::Verifying&) const { return "Verifying"; }
    std::string operator()(const job::Installing& i) const {
      constexpr const char* kSteps[] = {"Preparing", "WritingFiles", "Finishing"};
      return std::string("Installing ") + kSteps[static_cast<int>(i.step)];
    }
    std::string operator()(const job::AlreadyCurrent&) const { return "AlreadyCurrent"; }
    std::string operator()(const job::Completed&) const { return "Completed"; }
    std::string operator()(const job::Failed& f) const { return "Failed " + std::string(f.headline); }
  };
  return std::visit(Describe{}, state);
}

// Prints each publication; a run of Downloading states is printed at its first and last.
class PrintingJobState final : public JobStateStore {
 public:
  Status publish_state(const JobState& state) override {
    auto stored = JobStateStore::publish_state(state);
    if (!stored) return stored;
    const bool downloading = std::holds_alternative<job::Downloading>(state);
    if (downloading && last_downloading_) {
      pending_ = describe(state);
      return stored;
    }
    flush_pending();
    std::printf("stage: %s\n", describe(state).c_str());
    std::fflush(stdout);
    last_downloading_ = downloading;
    return stored;
  }
  void flush_pending() {
    if (!pending_.empty()) std::printf("stage: %s\n", pending_.c_str());
    pending_.clear();
  }

 private:
  bool last_downloading_ = false;
  std::string pending_;
};

// Wine refuses one WinHTTP option the program sets; the tests go on past that refusal
// there, and so does this driver.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void print_registration() {
  for (const wchar_t* name : {L"DisplayVersion", L"InstallLocation", L"MainBinaryName"}) {
    auto value = read_uninstall_value(name);
    const std::string text = !value ? "(unreadable: " + value.error().message + ")"
                             : *value ? win32::narrow(**value)
                                      : std::string("(absent)");
    std::printf("registry: %s = %s\n", win32::narrow(name).c_str(), text.c_str());
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: headless_job_driver --server https://localhost:PORT [--update VERSION] "
               "[--location FOLDER] [--trust-ca CA.pem] [--public-key KEY]\n"
               "       headless_job_driver --trust-ca CA.pem\n");
  return 2;
}

}  // namespace
}  // namespace molvane

int wmain(int argc, wchar_t** argv) {
  using namespace molvane;
  std::optional<std::string> server, location, public_key;
  std::optional<std::wstring> ca;
  std::optional<UpdateRequest> update;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const std::string value = win32::narrow(argv[i + 1]);
    if (option == L"--server") {
      server = value;
    } else if (option == L"--location") {
      location = value;
    } else if (option == L"--public-key") {
      public_key = value;
    } else if (option == L"--trust-ca") {
      ca = argv[i + 1];
    } else if (option == L"--update") {
      auto version = parse_semantic_version(value);
      if (!version) return usage();
      update = UpdateRequest{*version};
    } else {
      return usage();
    }
  }
  if ((!server && (!ca || update || location || public_key)) || argc % 2 == 0) return usage();
  test::TestServers servers;
  if (ca) servers.ca_file = win32::narrow(*ca);
  if (ca && !test::trust_test_ca(servers)) {
    std::fprintf(stderr, "headless_job_driver: the CA could not be added to the Root store\n");
    return 1;
  }
  if (!server) return 0;

  const std::string manifest_address = *server + std::string(kManifestPath);
  win32::WinHttpTransport transport(win32::WinHttpOptions{.tolerate_refused_userpwd_option = running_under_wine()});
  PrintingJobState state;
  const SetupJobInputs inputs{
      [&]() {
        return make_release_config(manifest_address, public_key ? *public_key : std::string(build_settings::release_public_key),
                                   kProductName);
      },
      transport, state};
  run_worker(update, location, inputs);
  state.flush_pending();
  const JobState final_state = state.snapshot();
  std::printf("outcome: %s\n", describe(final_state).c_str());
  print_registration();
  const bool done = std::holds_alternative<job::Completed>(final_state) ||
                    std::holds_alternative<job::AlreadyCurrent>(final_state);
  return done ? 0 : 1;
}
