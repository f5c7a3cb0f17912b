// The setup job end to end under Windows: the real registry, data directory, lock, files
// and NSIS payload installers, releases signed by the real minisign tool and deltas made by
// the release tool, served by nginx over TLS and fetched through WinHTTP (run through the
// test-server harness). Each story runs run_worker and checks the states published, the
// outcome, the requests the server saw and the files left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/data_directory_win32.h"
#include "install/directory_tree_win32.h"
#include "install/installed_client_win32.h"
#include "install/process_launch.h"
#include "install/process_launch_win32.h"
#include "install/setup_job.h"
#include "install/setup_job_win32.h"
#include "install/setup_lock_win32.h"
#include "install/tests/delta_artefact.h"
#include "install/tests/nsis_payload.h"
#include "install/tests/scoped_variable_win32.h"
#include "install/tests/story_server.h"
#include "molvane/win32/winhttp_transport.h"
#include "support/test_servers.h"
#include "install/tests/uninstall_keys.h"
#include "main/tests/recording_job_state.h"
#include "molvane/built_in_names.h"
#include "molvane/crypto.h"
#include "molvane/release_fetch.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/wide_text.h"
#include "support/signed_release.h"
#include "support/test_support.h"

namespace molvane {
namespace {

constexpr std::string_view kOld = "26.1214.30001";
constexpr std::string_view kNew = "26.1214.30002";
constexpr std::string_view kNewer = "26.1214.30003";
constexpr std::string_view kManifestUrlPath = "/v1/updates/desktop/stable/latest.json";
constexpr std::size_t kMainBinarySize = 400'000;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring data_directory_path() {
  auto local = known_folder(FOLDERID_LocalAppData);
  return local ? *local + L"\\" + win32::wide(kDataDirectoryName) : std::wstring();
}

// One stage name per published state; repeated Downloading and Installing steps count once.
std::vector<std::string> stages(const std::vector<JobState>& published) {
  constexpr const char* kNames[] = {"Ready",   "Connecting",     "Downloading", "Verifying",
                                    "Installing", "AlreadyCurrent", "Completed",   "Failed"};
  std::vector<std::string> out;
  for (const JobState& state : published) {
    const std::string name = kNames[state.index()];
    if (out.empty() || out.back() != name) out.push_back(name);
  }
  return out;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    out.emplace_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return out;
}

// Where a story's release is served: nginx through WinHTTP, or, for what a static server
// will not do (hang up inside a body, answer slowly), a server inside this process.
class Site {
 public:
  virtual ~Site() = default;
  [[nodiscard]] virtual std::string base_url() const = 0;
  virtual void put(const std::string& path, const std::string& bytes) = 0;
  virtual void erase(const std::string& path) = 0;
  [[nodiscard]] virtual std::string get(const std::string& path) = 0;
  virtual void forget_requests() = 0;
  // The paths requested since, "@offset" added for a ranged request.
  [[nodiscard]] virtual std::vector<std::string> requests() = 0;
  [[nodiscard]] virtual HttpTransport& transport() = 0;
};

class NginxSite final : public Site {
 public:
  explicit NginxSite(test::TestServers servers)
      : servers_(std::move(servers)), transport_(win32::WinHttpOptions{.tolerate_refused_userpwd_option = true}) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(servers_.site, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    forget_requests();
  }
  std::string base_url() const override { return servers_.nginx_url; }
  void put(const std::string& path, const std::string& bytes) override {
    const std::filesystem::path file = local(path);
    std::filesystem::create_directories(file.parent_path());
    test::write_file(file.string(), bytes);
  }
  void erase(const std::string& path) override { std::filesystem::remove(local(path)); }
  std::string get(const std::string& path) override { return test::read_file(local(path).string()); }
  // nginx logs a request after its answer, so both ends of the span are read once every
  // answered request is written, through the transport the job uses.
  void forget_requests() override { seen_ = test::nginx_log_lines(transport_, servers_).size(); }
  std::vector<std::string> requests() override {
    const auto lines = test::nginx_log_lines(transport_, servers_);
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < lines.size(); ++i) {
      const auto parts = split(lines[i]);  // METHOD URI RANGE STATUS
      if (parts.size() < 3) continue;
      const bool ranged = parts[2].starts_with("bytes=");
      out.push_back(ranged ? parts[1] + "@" + parts[2].substr(6, parts[2].size() - 7) : parts[1]);
    }
    return out;
  }
  HttpTransport& transport() override { return transport_; }

 private:
  [[nodiscard]] std::filesystem::path local(const std::string& path) const {
    std::string relative = path.substr(1);
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return std::filesystem::path(servers_.site) / relative;
  }
  test::TestServers servers_;
  win32::WinHttpTransport transport_;
  std::size_t seen_ = 0;
};

class InProcessSite final : public Site {
 public:
  std::string base_url() const override { return "https://localhost:8443"; }
  void put(const std::string& path, const std::string& bytes) override { server.files[path] = bytes; }
  void erase(const std::string& path) override { server.files.erase(path); }
  std::string get(const std::string& path) override { return server.files[path]; }
  void forget_requests() override { server.log.clear(); }
  std::vector<std::string> requests() override {
    std::vector<std::string> out;
    for (const auto& line : server.log) {  // GET PATH OFFSET STATUS
      const auto parts = split(line);
      out.push_back(parts.size() >= 3 && parts[2] != "0" ? parts[1] + "@" + parts[2] : parts[1]);
    }
    return out;
  }
  HttpTransport& transport() override { return server; }
  test::StoryServer server;
};

// The payloads and the key are made once for all stories.
struct Payloads {
  test::TempDir dir;
  test::MinisignKey key;
  std::map<std::string, std::string> built;  // spec name -> installer bytes

  const std::string& get(std::string_view version, std::int64_t exit_code = 0) {
    const std::string name = std::string(version) + "_" + std::to_string(exit_code);
    auto found = built.find(name);
    if (found != built.end()) return found->second;
    const std::string main_name = "main-" + std::string(version) + ".bin";
    if (!std::filesystem::exists(dir.path(main_name)))
      test::write_file(dir.path(main_name), test::main_binary_bytes(version, kMainBinarySize));
    test::PayloadSpec spec;
    spec.version = std::string(version);
    spec.exit_code = exit_code;
    spec.events = "both";
    spec.step_pause_ms = 150;
    spec.register_client = true;
    spec.main_binary = main_name;
    const std::string path = test::build_payload(dir, "payload-" + name + ".exe", spec);
    return built[name] = path.empty() ? std::string() : test::read_file(path);
  }
};

class JobStories : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    payloads_ = new Payloads;
    payloads_->key = test::make_minisign_key(payloads_->dir, "release");
    servers_ = test::test_servers();
    if (servers_) trusted_ = test::trust_test_ca(*servers_);
  }
  static void TearDownTestSuite() {
    delete payloads_;
    payloads_ = nullptr;
  }

  void SetUp() override {
    if (!servers_) GTEST_SKIP() << "started without the test-server harness (test_servers.py)";
    ASSERT_TRUE(trusted_) << "the test CA could not be added to the Root store";
    if (!keys_.owned()) GTEST_SKIP() << "a real MOLVANE 2.0 registration is present; left alone";
    data_ = data_directory_path();
    ASSERT_FALSE(data_.empty());
    (void)remove_directory_tree(data_);
    location_ = dir_.path("Program Files") + "\\MOLVANE";
    site_ = std::make_unique<NginxSite>(*servers_);
  }
  // For the stories a static server cannot tell: call before publishing.
  test::StoryServer& use_in_process_server() {
    auto site = std::make_unique<InProcessSite>();
    test::StoryServer& server = site->server;
    site_ = std::move(site);
    return server;
  }
  void TearDown() override {
    if (!data_.empty()) (void)remove_directory_tree(data_);
  }

  // Serves `installer` as the release `version`; returns the signed release's facts.
  test::SignedRelease publish(std::string_view version, const std::string& installer,
                              std::optional<std::string_view> min_client = std::nullopt) {
    const std::string name = "MOLVANE-" + std::string(version) + ".exe";
    test::SignedRelease release =
        test::sign_release(payloads_->key, dir_, name, installer, site_->base_url() + "/" + name, version);
    if (min_client) {
      auto manifest = nlohmann::json::parse(release.manifest);
      manifest["min_client"] = std::string(*min_client);
      release.manifest = manifest.dump();
    }
    site_->put(std::string(kManifestUrlPath), release.manifest);
    site_->put("/" + name, installer);
    return release;
  }

  // Serves the delta from the installed main binary of `from` to the published `installer`.
  void publish_delta(std::string_view from, std::string_view to, const test::SignedRelease& release) {
    const std::string tool = test::native_release_tool();
    ASSERT_FALSE(tool.empty()) << "the delta needs the native release tool";
    const std::string base_name = "main-" + std::string(from) + ".bin";
    test::write_file(dir_.path(base_name), test::main_binary_bytes(from, kMainBinarySize));
    const std::string package_name = "MOLVANE-" + std::string(to) + ".exe";
    ASSERT_TRUE(test::make_delta_artefact(tool, payloads_->key, dir_, base_name, package_name, "x.tdelta"));
    Sha256 hash;
    const std::string base = test::read_file(dir_.path(base_name));
    hash.update({reinterpret_cast<const std::uint8_t*>(base.data()), base.size()});
    delta_path_ = "/" + release.digest + "." + digest_text(hash.finish()) + ".tdelta";
    site_->put(delta_path_, test::read_file(dir_.path("x.tdelta")));
  }

  // Installs `version` the way a user did before: its payload run directly.
  void install_directly(std::string_view version) {
    const std::string installer = dir_.path("direct-" + std::string(version) + ".exe");
    test::write_file(installer, payloads_->get(version));
    ProcessLaunch launch;
    launch.program = win32::wide(installer);
    launch.command_line = L"\"" + launch.program + L"\" /S /R /D=" + win32::wide(location_);
    auto process = launch_process(launch);
    ASSERT_TRUE(process) << process.error().message;
    ASSERT_EQ(WaitForSingleObject(process->process(), 60'000), WAIT_OBJECT_0);
    auto registered = installed_client_version();
    ASSERT_TRUE(registered && *registered) << "the direct install registered nothing";
  }

  void run(std::optional<std::string_view> target = std::nullopt) {
    std::optional<UpdateRequest> update;
    if (target) update = UpdateRequest{parse_semantic_version(*target).value()};
    const std::string manifest_address = site_->base_url() + std::string(kManifestUrlPath);
    const SetupJobInputs inputs{
        [&]() { return make_release_config(manifest_address, payloads_->key.public_key_text(), kProductName); },
        site_->transport(), state_};
    run_worker(update, update ? std::nullopt : std::optional<std::string>(location_), inputs);
  }

  [[nodiscard]] std::string registered_version() const {
    auto version = installed_client_version();
    return version && *version ? canonical_text(**version) : std::string("none");
  }
  [[nodiscard]] std::string final_state() const {
    const JobState state = state_.snapshot();
    if (const auto* failed = std::get_if<job::Failed>(&state)) return "Failed " + std::string(failed->headline);
    return stages({state}).front();
  }
  // The request paths the server saw, with the offset of ranged ones ("/x.exe@1000"),
  // against those expected.
  void expect_requests(const std::vector<std::string>& expected) {
    EXPECT_EQ(site_->requests(), expected);
  }
  [[nodiscard]] std::wstring cache_directory(const test::SignedRelease& release) const {
    Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(release.signature_text.data()), release.signature_text.size()});
    return data_ + L"\\" + win32::wide(digest_text(hash.finish()));
  }

  static inline Payloads* payloads_ = nullptr;
  static inline std::optional<test::TestServers> servers_;
  static inline bool trusted_ = false;
  test::UninstallKeys keys_;
  test::TempDir dir_;
  std::wstring data_;
  std::string location_;
  std::unique_ptr<Site> site_;
  test::RecordingJobState state_;
  std::string delta_path_;
};

const std::string kInstallPath = "/MOLVANE-26.1214.30002.exe";
const std::string kManifest(kManifestUrlPath);

TEST_F(JobStories, FreshInstall) {
  publish(kNew, payloads_->get(kNew));
  run();
  EXPECT_EQ(final_state(), "Completed");
  EXPECT_EQ(stages(state_.published()),
            (std::vector<std::string>{"Connecting", "Downloading", "Verifying", "Installing", "Completed"}));
  EXPECT_EQ(registered_version(), kNew);
  EXPECT_TRUE(exists(win32::wide(location_ + "\\MOLVANE.exe")));
  expect_requests(std::vector<std::string>{kManifest, kInstallPath});
  EXPECT_FALSE(exists(data_));  // the installer went, then the emptied directories
}

TEST_F(JobStories, ReinstallOfTheSameVersion) {
  install_directly(kNew);
  publish(kNew, payloads_->get(kNew));
  run();
  EXPECT_EQ(final_state(), "Completed");
  expect_requests(std::vector<std::string>{kManifest, kInstallPath});
}

TEST_F(JobStories, ANewerInstalledClientIsLeftAloneAndNoDataDirectoryMade) {
  install_directly(kNewer);
  publish(kNew, payloads_->get(kNew));
  run();
  EXPECT_EQ(stages(state_.published()), (std::vector<std::string>{"Connecting", "AlreadyCurrent"}));
  expect_requests(std::vector<std::string>{kManifest});
  EXPECT_FALSE(exists(data_));
  EXPECT_EQ(registered_version(), kNewer);
}

TEST_F(JobStories, BelowTheMinimumClient) {
  install_directly(kOld);
  publish(kNew, payloads_->get(kNew), kNew);  // the release needs at least itself
  run();
  EXPECT_EQ(final_state(), "Failed 无法获取安装包");
  expect_requests(std::vector<std::string>{kManifest});
}

TEST_F(JobStories, UpdateWithAValidDelta) {
  install_directly(kOld);
  const auto release = publish(kNew, payloads_->get(kNew));
  publish_delta(kOld, kNew, release);
  run(kNew);
  EXPECT_EQ(final_state(), "Completed");
  EXPECT_EQ(registered_version(), kNew);
  expect_requests(std::vector<std::string>{kManifest, delta_path_});  // no full download
  EXPECT_FALSE(exists(cache_directory(release)));
}

TEST_F(JobStories, UpdateWhereTheDeltaIsMissingOrCorruptFallsBackSilently) {
  for (const bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt delta" : "no delta");
    (void)remove_directory_tree(data_);
    install_directly(kOld);
    const auto release = publish(kNew, payloads_->get(kNew));
    publish_delta(kOld, kNew, release);
    if (corrupt) {
      std::string delta = site_->get(delta_path_);
      delta[200] ^= 0x40;
      site_->put(delta_path_, delta);
    } else {
      site_->erase(delta_path_);
    }
    site_->forget_requests();
    state_.clear_record();
    run(kNew);
    EXPECT_EQ(final_state(), "Completed");
    expect_requests(std::vector<std::string>{kManifest, delta_path_, kInstallPath});
    const auto published = state_.published();  // Connecting again once the delta is given up
    EXPECT_EQ(std::count(published.begin(), published.end(), JobState{job::Connecting{}}), 2);
    EXPECT_EQ(registered_version(), kNew);
    EXPECT_FALSE(exists(cache_directory(release)));
  }
}

TEST_F(JobStories, UpdateRefusals) {
  struct Case {
    std::string_view name;
    bool installed;
    std::string_view target;
    std::string_view headline;
  };
  constexpr Case kCases[] = {
      {"no installed client", false, kNew, "Failed 无法获取安装包"},
      {"the release changed", true, kNewer, "Failed 无法获取安装包"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.installed) install_directly(kOld);
    publish(kNew, payloads_->get(kNew));
    state_.clear_record();
    site_->forget_requests();
    run(c.target);
    EXPECT_EQ(final_state(), c.headline);
    expect_requests(std::vector<std::string>{kManifest});
    EXPECT_FALSE(exists(data_));
  }
}

TEST_F(JobStories, AnInterruptedDownloadIsResumedByTheNextJob) {
  test::StoryServer& server = use_in_process_server();  // nginx never hangs up inside a body
  const auto release = publish(kNew, payloads_->get(kNew));
  server.cut_after = 200'000;
  run();
  EXPECT_EQ(final_state(), "Failed 下载未完成");
  EXPECT_TRUE(exists(cache_directory(release) + L"\\installer.part"));

  server.cut_after.reset();
  state_.clear_record();
  run();
  EXPECT_EQ(final_state(), "Completed");
  expect_requests(std::vector<std::string>{kManifest, kInstallPath, kManifest, kInstallPath + "@200000"});
  EXPECT_EQ(registered_version(), kNew);
}

TEST_F(JobStories, ACachedCorruptInstallerIsReplaced) {
  const auto release = publish(kNew, payloads_->get(kNew));
  ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(cache_directory(release).c_str(), nullptr));
  std::string corrupt = payloads_->get(kNew);
  corrupt[1000] ^= 1;
  test::write_file(win32::narrow(cache_directory(release) + L"\\MOLVANE-26.1214.30002.exe"), corrupt);
  run();
  EXPECT_EQ(final_state(), "Completed");
  expect_requests(std::vector<std::string>{kManifest, kInstallPath});
}

// A program of the tests' build tree as this process starts it: the build gives a Linux path.
std::wstring build_tree_program(std::string_view unix_path) {
  std::wstring path = L"Z:" + win32::wide(unix_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Unelevated code made the cache directory beforehand (its name is predictable), and
// another process of the user keeps a handle to it with WRITE_DAC and the right to add
// entries: Windows checks access when a handle is opened, so that handle outlives any
// protection set afterwards. While the payload runs, that process gives everybody full
// control through the handle and plants a DLL through it beside the installer and in the
// payload's TEMP folder. Neither DLL is where the payload would load it: the job made its
// own folders.
TEST_F(JobStories, AFolderMadeBeforehandIsNeverAdoptedSoNothingPlantedThroughItsHandleIsBesideThePayload) {
  const auto release = publish(kNew, payloads_->get(kNew));
  const std::wstring cache = cache_directory(release);
  ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
  test::write_file(win32::narrow(cache + L"\\MOLVANE-26.1214.30002.exe"), payloads_->get(kNew));
  ASSERT_TRUE(CreateDirectoryW((cache + L"\\runtime").c_str(), nullptr));

  const std::wstring events = L"Local\\MOLVANE test planter " + std::to_wstring(GetCurrentProcessId());
  const win32::UniqueKernel ready(CreateEventW(nullptr, TRUE, FALSE, (events + L".ready").c_str()));
  const win32::UniqueKernel plant(CreateEventW(nullptr, TRUE, FALSE, (events + L".plant").c_str()));
  ASSERT_TRUE(ready && plant);
  ProcessLaunch launch;
  launch.program = build_tree_program(MOLVANE_FOLDER_PLANTER);
  launch.command_line = L"\"" + launch.program + L"\" \"" + cache + L"\" \"" + events + L"\"";
  auto planter = launch_process(launch);
  ASSERT_TRUE(planter) << planter.error().message;
  ASSERT_EQ(WaitForSingleObject(ready.get(), 30'000), WAIT_OBJECT_0) << "the planter could not open the folder";

  std::optional<DWORD> planted;  // the planter's exit code: 1 version.dll, 2 runtime\System.dll
  std::vector<std::string> beside_the_payload;
  state_.on_publish([&](const JobState& state) {
    const auto* installing = std::get_if<job::Installing>(&state);
    if (installing == nullptr || installing->step == InstallStep::Preparing || planted) return;
    SetEvent(plant.get());
    DWORD code = 64;
    if (WaitForSingleObject(planter->process(), 30'000) == WAIT_OBJECT_0) GetExitCodeProcess(planter->process(), &code);
    planted = code;
    for (const wchar_t* name : {L"version.dll", L"runtime\\System.dll"})
      if (exists(cache + L"\\" + name)) beside_the_payload.push_back(win32::narrow(name));
  });
  run();
  state_.on_publish(nullptr);
  if (!planted) TerminateProcess(planter->process(), 64);  // the payload never ran: it is not waited for
  EXPECT_EQ(final_state(), "Completed");
  EXPECT_EQ(planted, std::optional<DWORD>(3));  // both went through the handle, into the folder it holds
  EXPECT_EQ(beside_the_payload, std::vector<std::string>{});
  EXPECT_FALSE(exists(cache));
}

// A payload that leaves files and a folder in its TEMP: the whole folder goes, and the
// installation is complete.
TEST_F(JobStories, APayloadThatLeavesFilesInItsTempCompletes) {
  publish(kNew, payloads_->get(kNew));
  test::ScopedVariable leave(L"MOLVANE_TEST_PAYLOAD_TEMP", L"leave");
  run();
  EXPECT_EQ(final_state(), "Completed");
  EXPECT_EQ(registered_version(), kNew);
  EXPECT_FALSE(exists(data_));
}

// The update helper ended from outside (as Task Manager ends it) while its payload works;
// the payload, holding a named mutex as real installers do, goes on alone. A run started
// meanwhile finds the payload still running from the cache directory: it touches nothing
// there, its TEMP folder least of all, and ends Busy with the message the payload itself
// would give. The first payload finishes intact, and a run after it has nothing to do.
TEST_F(JobStories, AKilledHelpersPayloadFinishesAloneAndARunMeanwhileIsBusy) {
  install_directly(kOld);
  const auto release = publish(kNew, payloads_->get(kNew));
  const std::wstring installer = cache_directory(release) + L"\\MOLVANE-26.1214.30002.exe";
  const std::string wait_file = dir_.path("payload-waits");
  test::write_file(wait_file, "");
  const std::wstring mutex_name = L"Local\\MOLVANE test payload " + std::to_wstring(GetCurrentProcessId());
  const std::string record_path = dir_.path("record.txt");
  const std::wstring driver = build_tree_program(MOLVANE_HEADLESS_JOB_DRIVER);
  const auto payload_running = [&] {
    return static_cast<bool>(win32::UniqueKernel(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str())));
  };
  {
    test::ScopedVariable record(L"MOLVANE_TEST_PAYLOAD_RECORD", win32::wide(record_path).c_str());
    test::ScopedVariable mutex(L"MOLVANE_TEST_PAYLOAD_MUTEX", mutex_name.c_str());
    test::ScopedVariable wait(L"MOLVANE_TEST_PAYLOAD_WAIT", win32::wide(wait_file).c_str());
    test::ScopedVariable own(L"MOLVANE_TEST_PAYLOAD_TEMP", L"own");
    ProcessLaunch launch;
    launch.program = driver;
    launch.command_line = L"\"" + driver + L"\" --server " + win32::wide(site_->base_url()) + L" --update " +
                          win32::wide(kNew) + L" --public-key " + win32::wide(payloads_->key.public_key_text());
    launch.inherit_standard_handles = true;
    auto helper = launch_process(launch);
    ASSERT_TRUE(helper) << helper.error().message;
    for (int i = 0; i < 600 && !payload_running(); ++i) Sleep(100);
    ASSERT_TRUE(payload_running()) << "the helper's payload never started";
    ASSERT_TRUE(TerminateProcess(helper->process(), 1));
    ASSERT_EQ(WaitForSingleObject(helper->process(), 10'000), WAIT_OBJECT_0);
  }
  run(kNew);
  EXPECT_EQ(final_state(), "Failed 有安装操作正在进行");
  EXPECT_TRUE(exists(installer));  // kept, where the first payload runs from

  DeleteFileW(win32::wide(wait_file).c_str());
  for (int i = 0; i < 600 && payload_running(); ++i) Sleep(100);
  ASSERT_FALSE(payload_running()) << "the first payload never ended";
  EXPECT_EQ(test::read_payload_record(record_path).temp, std::vector<std::string>{"own intact"});
  EXPECT_EQ(registered_version(), kNew);

  state_.clear_record();
  run(kNew);
  EXPECT_EQ(final_state(), "AlreadyCurrent");
}

TEST_F(JobStories, PayloadExitCodes) {
  struct Case {
    std::int64_t exit_code;
    std::string_view headline;
    bool installer_kept;
  };
  // Busy first: the jobs after it show that a retry after a Busy payload starts afresh.
  constexpr Case kCases[] = {
      {4, "Failed 有安装操作正在进行", true},
      {5, "Failed 安装未完成", false},
      {3, "Failed 安装未完成", false},
      {-1073741819, "Failed 安装未完成", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.exit_code);
    (void)remove_directory_tree(data_);
    const auto release = publish(kNew, payloads_->get(kNew, c.exit_code));
    state_.clear_record();
    run();
    EXPECT_EQ(final_state(), c.headline);
    EXPECT_EQ(exists(cache_directory(release) + L"\\MOLVANE-26.1214.30002.exe"), c.installer_kept);
    EXPECT_EQ(exists(data_), c.installer_kept);
  }
}

TEST_F(JobStories, AnInstallerHeldOpenAfterThePayloadFailsTheJobAfterTwoSeconds) {
  const auto release = publish(kNew, payloads_->get(kNew));
  const std::wstring installer = cache_directory(release) + L"\\MOLVANE-26.1214.30002.exe";
  // Another opener, without delete sharing, from the moment the payload starts.
  win32::UniqueFile held;
  state_.on_publish([&](const JobState& state) {
    if (std::holds_alternative<job::Installing>(state) && !held)
      held.reset(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  });
  const auto started = std::chrono::steady_clock::now();
  run();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(held);
  EXPECT_EQ(final_state(), "Failed 安装未完成");
  EXPECT_EQ(registered_version(), kNew);  // the installation itself succeeded
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_TRUE(exists(installer));
}

// The user's own processes may rename what lies in their data directory whenever nothing
// holds it, and put a folder of their own in its place, with a genuine package copied in
// (which still verifies) beside DLLs of their choice. So from the moment the cache
// directory is protected until the job is done with it, neither it, nor the payload's
// TEMP folder, nor the data directory above may move: tried by this process at every
// stage the job publishes, and by the payload itself while it runs, on each road to the
// installer.
TEST_F(JobStories, TheCacheDirectoryAndThePayloadsTempCannotBeMovedAway) {
  enum class Road { Download, Delta, Cached };
  struct Case {
    std::string_view name;
    Road road;
  };
  constexpr Case kCases[] = {{"full download", Road::Download}, {"delta", Road::Delta}, {"cached installer", Road::Cached}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    (void)remove_directory_tree(data_);
    if (c.road == Road::Delta) install_directly(kOld);
    const auto release = publish(kNew, payloads_->get(kNew));
    if (c.road == Road::Delta) publish_delta(kOld, kNew, release);
    const std::wstring cache = cache_directory(release);
    if (c.road == Road::Cached) {
      ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
      test::write_file(win32::narrow(cache + L"\\MOLVANE-26.1214.30002.exe"), payloads_->get(kNew));
    }
    const std::string record_path = dir_.path("record.txt");
    const std::wstring record_wide = win32::wide(record_path);
    test::ScopedVariable record(L"MOLVANE_TEST_PAYLOAD_RECORD", record_wide.c_str());
    test::ScopedVariable rename(L"MOLVANE_TEST_PAYLOAD_RENAME", L"1");

    // Every rename that went through, by the stage it was tried in; each is put back.
    std::vector<std::string> moved;
    const auto try_move = [&](const std::wstring& path, const std::string& what) {
      if (!exists(path)) return;
      const std::wstring away = path + L".moved";
      if (!MoveFileExW(path.c_str(), away.c_str(), 0)) return;
      moved.push_back(what);
      MoveFileExW(away.c_str(), path.c_str(), 0);
    };
    state_.clear_record();
    bool job_started = false;  // the first Connecting comes before the job has its lock
    state_.on_publish([&](const JobState& state) {
      if (!std::exchange(job_started, true)) return;
      const std::string stage = stages({state}).front();
      try_move(cache, stage + " cache");
      try_move(cache + L"\\runtime", stage + " runtime");
    });
    run(c.road == Road::Delta ? std::optional<std::string_view>(kNew) : std::nullopt);
    state_.on_publish(nullptr);

    EXPECT_EQ(final_state(), "Completed");
    EXPECT_EQ(moved, std::vector<std::string>{});
    const test::PayloadRecord payload = test::read_payload_record(record_path);
    ASSERT_EQ(payload.renames.size(), 3u);
    for (const std::string& outcome : payload.renames) EXPECT_FALSE(outcome.ends_with(" 0")) << outcome;
    EXPECT_FALSE(exists(cache));
  }
}

TEST_F(JobStories, TheLockHeldElsewhereIsBusy) {
  publish(kNew, payloads_->get(kNew));
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    auto lock = acquire_setup_lock(win32::wide(kApplicationIdentifier));
    held = lock.has_value();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run();
  release = true;
  holder.join();
  EXPECT_EQ(final_state(), "Failed 有安装操作正在进行");
  expect_requests({});
}

TEST_F(JobStories, AClosedWindowDuringTheDownloadCancelsQuietly) {
  test::StoryServer& server = use_in_process_server();  // a slow answer, which nginx will not give
  const auto release = publish(kNew, payloads_->get(kNew));
  server.pause_per_block_ms = 40;  // long enough for a second progress publication
  state_.on_publish([&](const JobState& state) {
    if (std::holds_alternative<job::Downloading>(state)) state_.request_close();
  });
  run();
  EXPECT_TRUE(std::holds_alternative<job::Downloading>(state_.snapshot()));  // no failure recorded
  EXPECT_TRUE(exists(cache_directory(release) + L"\\installer.part"));
  auto lock = acquire_setup_lock(win32::wide(kApplicationIdentifier));  // released
  EXPECT_TRUE(lock);
}

}  // namespace
}  // namespace molvane
