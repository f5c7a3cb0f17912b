// The payload installer of the tests: a real NSIS installer built from data/payload.nsi
// with makensis, honouring the setup program's contract, and the record it leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace molvane::test {

struct PayloadSpec {
  std::string version = "2.1.0";
  std::int64_t exit_code = 0;       // a negative one such as -1073741819 (0xC0000005) works too
  std::string events = "both";      // "both", "finishing" or "none"
  int step_pause_ms = 0;            // after setting each event
  bool register_client = false;     // writes the Uninstall key "MOLVANE 2.0"
  std::string main_binary;          // file name inside the TempDir: installed as MOLVANE.exe
};

// The bytes of a main executable: `size` deterministic bytes that differ between versions
// only in a few places, so a delta from one to the next is small.
[[nodiscard]] std::string main_binary_bytes(std::string_view version, std::size_t size);

// Builds the installer `name` inside `dir`; returns its path as this process opens it, or
// an empty text after a failed build (the test has already failed then).
[[nodiscard]] std::string build_payload(const TempDir& dir, std::string_view name, const PayloadSpec& spec);

// What the payload recorded when MOLVANE_TEST_PAYLOAD_RECORD named a file.
struct PayloadRecord {
  std::string command_line;
  bool silent = false;
  std::string install_directory;
  std::vector<std::string> environment;  // "NAME=value", in the block's order
  std::vector<std::string> events;       // ".writing set", ".finishing missing", ...
  std::vector<std::string> renames;      // "folder 32", "temp 0", ...: what each rename attempt gave
  std::vector<std::string> temp;         // "own intact" or "own missing"
  // The value of the first entry named `name` exactly, or nothing.
  [[nodiscard]] std::optional<std::string> variable(std::string_view name) const;
};
[[nodiscard]] PayloadRecord read_payload_record(const std::string& path);

}  // namespace molvane::test
