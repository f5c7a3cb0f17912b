/*
 * Makes real installers for the tests with makensis and reads back the record that a run of one
 * leaves. A test writes main_binary_bytes into its TempDir, names that file in a PayloadSpec and
 * calls build_payload, which hands the spec to the script as -D defines. After the installer has
 * run, read_payload_record decodes its UTF-16 record, and variable looks up one environment entry
 * in the result.
 */
#include "install/tests/nsis_payload.h"

#include <gtest/gtest.h>

#include <optional>

#include "molvane/utf.h"

namespace molvane::test {

std::string main_binary_bytes(std::string_view version, std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;  // the same stream for every version
    // The top byte is used because the low bits of such a generator repeat after short cycles.
    c = static_cast<char>(state >> 24);
  }
  // A version stamp every 64 KiB: a few changed places between two versions.
  const std::string stamp = "MOLVANE main binary " + std::string(version) + "\n";
  // Only whole stamps are written. For "2.1.0" the stamp is 26 bytes, so 4096 bytes get one at
  // offset 0, and a second needs a size of at least 65562.
  for (std::size_t at = 0; at + stamp.size() <= size; at += 65536) out.replace(at, stamp.size(), stamp);
  return out;
}

std::string build_payload(const TempDir& dir, std::string_view name, const PayloadSpec& spec) {
  const std::string script = std::string(MOLVANE_TEST_SOURCE_DIR) + "/src/install/tests/data/payload.nsi";
  const int code = run_linux_program({"/usr/bin/makensis", "-V1", "-DVERSION=" + spec.version,
                                      "-DEXIT_CODE=" + std::to_string(spec.exit_code), "-DEVENTS=" + spec.events,
                                      "-DSTEP_PAUSE=" + std::to_string(spec.step_pause_ms),
                                      "-DREGISTER=" + std::string(spec.register_client ? "1" : "0"),
                                      "-DMAIN_BINARY=" + dir.unix_path(spec.main_binary),
                                      "-DOUTFILE=" + dir.unix_path(name), script});
  // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT; the caller has
  // to check for the empty text.
  EXPECT_EQ(code, 0) << "makensis failed for " << name;
  return code == 0 ? dir.path(name) : std::string();
}

std::optional<std::string> PayloadRecord::variable(std::string_view name) const {
  // The '=' right after the name keeps "TEMP" from matching "TEMPLATE=x". An entry "TEMP=" gives
  // an empty text, not nullopt.
  for (const std::string& entry : environment)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

PayloadRecord read_payload_record(const std::string& path) {
  const std::string bytes = read_file(path);
  std::u16string text;
  // Little-endian pairs: the bytes 41 00 become U+0041, and an odd last byte is dropped. The
  // unsigned casts stop bytes from 0x80 up from sign-extending into the other half.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  PayloadRecord record;
  const std::string all = utf8_from_utf16_lossy(text);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Split at the first tab only, so later tabs stay in the value.
    const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    if (key == "command_line") record.command_line = value;
    else if (key == "silent") record.silent = value == "yes";
    else if (key == "instdir") record.install_directory = value;
    else if (key == "env") record.environment.push_back(value);
    else if (key == "event") record.events.push_back(value);
    else if (key == "rename") record.renames.push_back(value);
    else if (key == "temp") record.temp.push_back(value);
  }
  return record;
}

}  // namespace molvane::test
