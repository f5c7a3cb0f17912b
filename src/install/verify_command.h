// The offline check of release artefacts: a manifest file and a package (or a delta
// artefact) run through exactly the checks the setup job applies before it trusts them.
// Portable: the caller supplies how the release facts are made and how the two files are
// opened, so the executable (built-in facts, Win32 files) and the release tool (a key
// file, POSIX files) reach the same verdict with the same message.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "molvane/byte_source.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

// The one line the command writes on failure is this prefix and the message; a wrong
// number of operands has its own message.
inline constexpr std::string_view kVerifierPrefix = "MOLVANE release verification: ";
inline constexpr std::string_view kVerifierUsageMessage = "发布验证参数无效";

enum class VerifyTarget { Package, Delta };

using ReleaseConfigMaker = std::function<Result<ReleaseConfig>()>;
using FileOpener = std::function<Result<std::unique_ptr<RandomAccessFile>>()>;

struct VerifyCommandInputs {
  ReleaseConfigMaker make_config;
  // Opens the manifest, letting others read, write and delete it meanwhile.
  FileOpener open_manifest;
  // Opens the artefact as a plain file (no link, no directory, one hard link), letting
  // others only read it while it is open.
  FileOpener open_artefact;
};

// Success, or the first failure; nothing is written, moved or deleted.
[[nodiscard]] Status verify_release_command(const VerifyCommandInputs& inputs, VerifyTarget target);

}  // namespace molvane
