// bench/download's Windows program: download_package over WinHTTP into a file, or a bare
// WinHTTP read loop that keeps nothing (what Wine's TLS stack alone delivers). Prints
// "SECONDS BYTES PEAK_WORKING_SET_KIB".
//   download_bench.exe download|bare URL [OUTPUT]   (the harness's CA is trusted first)
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "install/package_download.h"
#include "install/win32_file_win32.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#include "molvane/win32/winhttp_transport.h"
#include "support/release_fixture.h"
#include "support/test_servers.h"

namespace {

// Times one transfer and prints its seconds, byte count and the process's peak memory. Both modes
// share the transport and config: bare mode pulls the response through one buffer and drops it,
// while the other runs download_package into a file, with a progress receiver that accepts every
// report. Argument checks, the test CA and URL parsing come before the clock starts, so they stay
// out of the seconds. Errors leave through fail, which writes to standard error and gives exit
// code 1, so no figures line is printed.
class NoProgress final : public molvane::DownloadProgress {
 public:
  molvane::Status publish(const molvane::job::Downloading&) override { return {}; }
};

// The peak covers the process's whole life, setup included. Windows reports bytes, so 10,485,760
// becomes 10240; 0 means the query failed.
std::size_t peak_working_set_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize / 1024;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "download_bench: %s\n", message.c_str());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace molvane;
  if (argc < 3) return fail("usage: download_bench download|bare URL [OUTPUT]");
  const std::string mode = win32::narrow(argv[1]);
  const std::string address = win32::narrow(argv[2]);
  const auto servers = test::test_servers();
  if (!servers || !test::trust_test_ca(*servers)) return fail("run through test_servers.py");
  // Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL; as in the tests, go on past it there.
  win32::WinHttpTransport transport({.tolerate_refused_userpwd_option = test::running_under_wine()});
  const auto url = parse_url(address);
  if (!url) return fail(url.error().message);
  const ReleaseConfig config{.manifest_address = *url, .product_name = std::string(kProductName), .public_key = {}};

  const auto started = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  if (mode == "bare") {
    auto response = transport.open_get(config, *url, 0);
    if (!response) return fail(response.error().message);
    // Allocated once and reused for each read, so memory does not grow with the body.
    std::vector<std::uint8_t> buffer(kDownloadBufferSize);
    for (;;) {
      const auto count = (*response)->read_body(buffer);
      if (!count) return fail(count.error().message);
      // A successful read of zero bytes marks the end of the body.
      if (*count == 0) break;
      bytes += *count;
    }
  } else {
    if (argc < 4) return fail("download needs OUTPUT");
    // CREATE_ALWAYS empties an existing file, so bytes left by an earlier run cannot enter the
    // length taken below.
    win32::UniqueFile handle(CreateFileW(argv[3], GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return fail("cannot create the output file");
    win32::Win32File file(std::move(handle));
    NoProgress progress;
    const auto release = test::unsigned_release(address, std::nullopt, std::string(64, '0'));
    const auto outcome = download_package(config, release, nullptr, file, transport, progress);
    if (!outcome) return fail(outcome.error().message);
    // If the length query fails, the line shows 0 bytes and the run still succeeds.
    bytes = file.length().value_or(0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.3f %llu %zu\n", seconds, static_cast<unsigned long long>(bytes), peak_working_set_kib());
  return 0;
}
