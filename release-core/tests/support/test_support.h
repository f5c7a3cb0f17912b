// Test helpers shared by the native and the Wine builds: scratch folders that Linux tools
// can see too, files, and the real minisign tool for keys and signatures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace molvane::test {

// A fresh folder under /tmp, removed with its content at the end of the test. Under Wine
// the program sees it as Z:\tmp\..., so Linux tools started from the test see it too.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path this process opens ("Z:\tmp\x\name" under Wine, "/tmp/x/name" natively).
  [[nodiscard]] std::string path(std::string_view name = {}) const;
  // The same file as a Linux tool sees it.
  [[nodiscard]] std::string unix_path(std::string_view name = {}) const;

 private:
  std::string unix_root_;
};

// A Linux path as this process opens it ("Z:\\tmp\\x" under Wine).
[[nodiscard]] std::string process_path(const std::string& unix_path);

void write_file(const std::string& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::string& path);

// Runs a Linux program (a path such as /usr/bin/minisign) with arguments and waits;
// returns its exit code, or -1 when it could not be started. Under Wine this goes
// through CreateProcessW, which starts Linux programs directly.
[[nodiscard]] int run_linux_program(const std::vector<std::string>& argv);
[[nodiscard]] bool linux_program_exists(const std::string& path);

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// A throwaway minisign key pair without a password, made by the real tool.
struct MinisignKey {
  std::string public_key_path;   // paths as this process opens them
  std::string secret_key_path;
  std::string public_key_unix_path;
  std::string secret_key_unix_path;
  // base64 of the whole public-key file: the form the program has built in.
  [[nodiscard]] std::string public_key_text() const;
};
[[nodiscard]] MinisignKey make_minisign_key(const TempDir& dir, std::string_view name);

// Signs the file `name` inside `dir` with `minisign -S` (pre-hashed, or legacy with -l)
// and the given trusted comment; returns the signature file's text.
[[nodiscard]] std::string minisign_sign(const MinisignKey& key, const TempDir& dir, std::string_view name,
                                        std::string_view trusted_comment, bool legacy = false);

// The trusted comment the release side writes: version:V TAB file:F.
[[nodiscard]] std::string release_comment(std::string_view version, std::string_view file_name);

}  // namespace molvane::test
