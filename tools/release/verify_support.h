// What the manifest, delta-artifact and verify commands share: reading small inputs, the
// release facts from a public-key file, the artefact opens the setup program uses, and a
// small option reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "release/commands.h"
#include "release/refusal_hints.h"
#include "molvane/byte_source.h"
#include "molvane/delta.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

// The test and demo builds' server address; the verifier checks an address against the
// release address policy but never contacts it.
inline constexpr std::string_view kDefaultBaseUrl = "https://localhost:8443";


// Arguments are UTF-8 on every platform; a plain std::string path would be read in the
// Windows ANSI code page.
[[nodiscard]] inline std::filesystem::path utf8_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// The whole file, refused beyond `cap` bytes.
[[nodiscard]] Result<std::string> read_small_file(const std::string& path, std::size_t cap);
[[nodiscard]] Status write_text_file(const std::string& path, std::string_view bytes);

// The release facts as the setup program builds them, with the key read from a minisign
// .pub file (turned into the base64 text a build carries) and the given base address.
[[nodiscard]] Result<ReleaseConfig> release_config_from_key_file(const std::string& public_key_path,
                                                                 std::string_view base_url);

// The same with one or two key files (the current key and the next, as a build carries
// them during a key change). Every message names its cause: "PATH: message" for a key
// file, "ADDRESS_NAME URL: message" for the base address (ADDRESS_NAME is how the command
// line gave it, "--base-url" or "BASE_URL").
[[nodiscard]] Result<ReleaseConfig> release_config_from_key_files(const std::vector<std::string>& public_key_paths,
                                                                  std::string_view base_url,
                                                                  std::string_view address_name);

// --public-key may be given twice: the current key and the next.
inline constexpr std::string_view kPublicKeyOption = "--public-key";
inline constexpr std::size_t kMaxPublicKeys = 2;

// The manifest: any file the path names. The artefact: a plain file, refused with
// "安装文件类型无效" when it is a link, a directory or has more than one hard link.
[[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_manifest_for_reading(const std::string& path);
[[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_artefact_for_reading(const std::string& path);

// "PATH: message", so every message about a file names the file.
[[nodiscard]] std::string file_error(const std::string& path, const SetupError& error);

// "the setup program would refuse this WHAT: MESSAGE" with the program's own message, then
// a line in English saying what it means and what to do: `hint` when given, else the one
// the tool knows for the message and its subject; returns 1.
int refuse(std::string_view what, const SetupError& error, RefusalSubject subject = RefusalSubject::Package,
           const std::optional<std::string>& hint = std::nullopt);

// A rebuilt package's bytes straight into a file; flushing flushes the file.
class WritableFileSink final : public ByteSink {
 public:
  explicit WritableFileSink(WritableFile& file) : file_(file) {}
  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes) override { return file_.write_all(bytes); }
  [[nodiscard]] Status flush() override { return file_.flush(); }

 private:
  WritableFile& file_;
};

// The one wording of a missing option: "--name is required (try --help)"; returns 2.
int missing_option(std::string_view option);

// "--name value" options and positional operands. `options` holds each option's first
// value, `repeated` every value of an option that may be given more than once.
struct ParsedArguments {
  std::map<std::string, std::string> options;
  std::map<std::string, std::vector<std::string>> repeated;
  std::vector<std::string> operands;
  bool help = false;
};
// An option given twice is refused unless `repeatable` names it; then at most kMaxPublicKeys times.
[[nodiscard]] Result<ParsedArguments> parse_arguments(const Arguments& args, const std::set<std::string>& known,
                                                      const std::set<std::string>& repeatable = {});

// The start of every command: its options parsed, --help answered with `usage`, an unknown
// or missing option refused with one line. Without arguments the command ends at once
// with `exit_code` (0 after --help, 2 after a usage error).
struct CommandStart {
  std::optional<ParsedArguments> arguments;
  int exit_code = 0;
};
[[nodiscard]] CommandStart start_command(const Arguments& args, const std::set<std::string>& known,
                                         std::initializer_list<const char*> required, const char* usage,
                                         const std::set<std::string>& repeatable = {});

// Every value of --public-key, in the order given.
[[nodiscard]] std::vector<std::string> public_key_paths(const ParsedArguments& parsed);

}  // namespace molvane::release_tool
