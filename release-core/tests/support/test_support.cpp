#include "support/test_support.h"

#include "molvane/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace molvane::test {
namespace {

#ifdef _WIN32
// Under Wine the Linux file system is drive Z:. On a real Windows the scratch folders go to
// the user's temporary folder instead ("/tmp/x" becomes "%TEMP%\\x").
bool running_under_wine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}
#endif

std::string process_path_of(const std::string& unix_path) {
#ifdef _WIN32
  std::string path = "Z:" + unix_path;
  if (!running_under_wine() && unix_path.starts_with("/tmp/")) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    path = win32::narrow(std::wstring_view(temp, length)) + unix_path.substr(5);
  }
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
#else
  return unix_path;
#endif
}

#ifdef _WIN32
// Quotes one argument so the standard command-line split gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}
#endif

// The process id and 64 random bits: unique across the Linux and Wine processes of a run.
std::string unique_name_part() {
#ifdef _WIN32
  const auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
  const auto pid = static_cast<unsigned long>(getpid());
#endif
  static std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t{pid} << 32)};
  static std::mutex random_lock;
  std::uint64_t bits;
  {
    const std::lock_guard lock(random_lock);
    bits = random();
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::to_string(pid) + "-" + hex;
}

}  // namespace

TempDir::TempDir() {
  // Wine numbers its processes on its own, so a Wine test and a Linux test (or two Wine
  // prefixes) can share a process id: the name carries a random part too, and a folder
  // that exists already is never taken over.
  for (;;) {
    unix_root_ = "/tmp/molvane-test-" + unique_name_part();
    if (std::filesystem::create_directory(process_path_of(unix_root_))) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(process_path_of(unix_root_), ignored);
}

std::string process_path(const std::string& unix_path) { return process_path_of(unix_path); }

std::string TempDir::path(std::string_view name) const { return process_path_of(unix_path(name)); }

std::string TempDir::unix_path(std::string_view name) const {
  return name.empty() ? unix_root_ : unix_root_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int run_linux_program(const std::vector<std::string>& argv) {
#ifdef _WIN32
  // Wine starts a Linux program without waiting for it and without its exit code, so a
  // shell runs it and writes the code to a file, which appears whole once it is done.
  const std::string status_file = "/tmp/molvane-run-" + unique_name_part() + ".status";
  std::vector<std::string> wrapped = {"/bin/sh", "-c",
                                      "\"$0\" \"$@\"; echo $? > '" + status_file + ".tmp' && mv '" +
                                          status_file + ".tmp' '" + status_file + "'"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  std::wstring command_line;
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    if (i != 0) command_line += L' ';
    command_line += quote_argument(win32::wide(i == 0 ? process_path_of(wrapped[0]) : wrapped[i]));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::UniqueProcessInformation process;
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      process.put()))
    return -1;
  process.reset();
  const std::string status_path = process_path_of(status_file);
  for (int waited_ms = 0; waited_ms < 120000; waited_ms += 10) {
    if (std::filesystem::exists(status_path)) {
      const std::string code = read_file(status_path);
      std::filesystem::remove(status_path);
      return std::atoi(code.c_str());
    }
    Sleep(10);
  }
  return -1;
#else
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
#endif
}

bool linux_program_exists(const std::string& path) { return std::filesystem::exists(process_path_of(path)); }

std::string base64_encode(std::string_view bytes) { return encode_base64(bytes); }

std::string MinisignKey::public_key_text() const { return base64_encode(read_file(public_key_path)); }

MinisignKey make_minisign_key(const TempDir& dir, std::string_view name) {
  const std::string base(name);
  MinisignKey key{dir.path(base + ".pub"), dir.path(base + ".key"), dir.unix_path(base + ".pub"),
                  dir.unix_path(base + ".key")};
  // minisign drops leading zeros of the key id in the comment line; keep to keys whose
  // file has the usual length, as the program's built-in key does.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int code = run_linux_program(
        {"/usr/bin/minisign", "-G", "-W", "-f", "-p", key.public_key_unix_path, "-s", key.secret_key_unix_path});
    EXPECT_EQ(code, 0) << "minisign -G failed";
    if (code != 0 || key.public_key_text().size() == 152) break;
  }
  return key;
}

std::string minisign_sign(const MinisignKey& key, const TempDir& dir, std::string_view name,
                          std::string_view trusted_comment, bool legacy) {
  const std::string file = dir.unix_path(name);
  const std::string signature = file + ".minisig";
  std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", key.secret_key_unix_path, "-m", file,
                                   "-x", signature, "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  const int code = run_linux_program(argv);
  EXPECT_EQ(code, 0) << "minisign -S failed for " << file;
  return read_file(dir.path(std::string(name) + ".minisig"));
}

std::string release_comment(std::string_view version, std::string_view file_name) {
  return "version:" + std::string(version) + "\tfile:" + std::string(file_name);
}

}  // namespace molvane::test
