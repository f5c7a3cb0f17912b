#include "support/test_servers.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include "molvane/win32/unique_handle.h"
#endif

namespace molvane::test {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<TestServers> test_servers() {
  const auto nginx = environment("MOLVANE_TEST_NGINX_URL");
  const auto fault = environment("MOLVANE_TEST_FAULT_URL");
  const auto site = environment("MOLVANE_TEST_SITE");
  const auto nginx_log = environment("MOLVANE_TEST_NGINX_LOG");
  const auto fault_log = environment("MOLVANE_TEST_FAULT_LOG");
  const auto ca = environment("MOLVANE_TEST_CA");
  const auto self_signed = environment("MOLVANE_TEST_SELF_SIGNED_URL");
  const auto expired = environment("MOLVANE_TEST_EXPIRED_URL");
  const auto other_host = environment("MOLVANE_TEST_OTHER_HOST_URL");
  if (!nginx || !fault || !site || !nginx_log || !fault_log || !ca || !self_signed || !expired || !other_host) {
    return std::nullopt;
  }
  return TestServers{.nginx_url = *nginx,
                     .fault_url = *fault,
                     .site = process_path(*site),
                     .nginx_log = process_path(*nginx_log),
                     .fault_log = process_path(*fault_log),
                     .ca_file = process_path(*ca),
                     .ca_unix_path = *ca,
                     .self_signed_url = *self_signed,
                     .expired_url = *expired,
                     .other_host_url = *other_host};
}

std::vector<std::string> log_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> wait_for_log_lines(const std::string& path, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto lines = log_lines(path);
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = log_lines(path);
  }
  return lines;
}

std::vector<std::string> nginx_log_lines(HttpTransport& transport, const TestServers& servers) {
  const Url settled = parse_url(servers.nginx_url + "/.settled").value();
  const ReleaseConfig config{.manifest_address = settled, .product_name = "", .public_key = {}};
  auto answered = transport.open_get(config, settled, 0);
  if (!answered) {
    ADD_FAILURE() << "nginx did not answer /.settled: " << answered.error().message;
  } else if (const auto status = (*answered)->status_code(); !status || *status != 204) {
    ADD_FAILURE() << "nginx answered /.settled with another status";
  }
  return log_lines(servers.nginx_log);
}

std::string artifact_bytes(std::size_t start, std::size_t end) {
  std::string bytes;
  bytes.reserve(end - start);
  for (std::uint64_t i = start; i < end; ++i) bytes += static_cast<char>(((i * 2654435761u) >> 13) & 0xFF);
  return bytes;
}

#ifdef _WIN32
bool trust_test_ca(const TestServers& servers) {
  const std::string pem = read_file(servers.ca_file);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return false;
  }
  win32::UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                             CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store) return false;
  return CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          size, CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
}

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

}  // namespace molvane::test
