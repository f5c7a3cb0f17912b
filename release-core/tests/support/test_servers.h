// The servers test_servers.py starts around a test program: nginx serving a folder over
// TLS with a throwaway CA, and the fault server (fault_server.py) whose scenarios are
// request paths. Register such a program with molvane_add_server_test (CMake); run by
// hand, it needs the harness too:
//   release-core/tests/support/test_servers.py --tls-dir build/native/test-tls -- PROGRAM
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "molvane/http.h"

namespace molvane::test {

struct TestServers {
  std::string nginx_url;  // https://localhost:PORT
  std::string fault_url;  // https://localhost:PORT
  // Paths as this process opens them.
  std::string site;       // the folder nginx serves at its root
  // One line per request: METHOD URI RANGE STATUS ACCEPT-ENCODING "USER-AGENT", a header
  // that was not sent as "-".
  std::string nginx_log;
  std::string fault_log;  // the same for the fault server
  std::string ca_file;    // the CA certificate, PEM
  std::string ca_unix_path;
  // https://localhost:PORT of nginx with a certificate a client must refuse: self-signed,
  // the CA's but expired, the CA's but for another host.
  std::string self_signed_url;
  std::string expired_url;
  std::string other_host_url;
};

// The servers of this run; nothing when the program was started without the harness.
[[nodiscard]] std::optional<TestServers> test_servers();

// The lines of a server log so far.
[[nodiscard]] std::vector<std::string> log_lines(const std::string& path);
// The lines once there are at least `count`, or after two seconds: a server writes a
// request's line when it has finished answering, which may be after the client hung up.
// nginx's log is read with nginx_log_lines instead, which waits for no clock.
[[nodiscard]] std::vector<std::string> wait_for_log_lines(const std::string& path, std::size_t count);
// nginx's lines once every request it has answered is in them, however late its worker
// gets to write them: it writes a line after the answer's last byte, which the client may
// have read (and moved on) before; its one worker handles one event at a time, so once it
// has answered a later request (/.settled, which it does not log), the earlier lines are
// written. Through `transport`, trusting the test CA.
[[nodiscard]] std::vector<std::string> nginx_log_lines(HttpTransport& transport, const TestServers& servers);

// What every fault-server scenario serves: kFaultArtifactSize bytes without a short
// period (so a wrong offset shows), of which this gives bytes start..end-1.
inline constexpr std::size_t kFaultArtifactSize = 300000;
inline constexpr std::size_t kFaultStoryCut = 100000;  // /story hangs up after this many bytes
[[nodiscard]] std::string artifact_bytes(std::size_t start, std::size_t end);

#ifdef _WIN32
// Adds the test CA to the LocalMachine "Root" store of this Wine prefix, so WinHTTP trusts
// the servers; adding it again changes nothing. False when it could not be added.
[[nodiscard]] bool trust_test_ca(const TestServers& servers);
// True under Wine (ntdll exports wine_get_version).
[[nodiscard]] bool running_under_wine();
#endif

}  // namespace molvane::test
