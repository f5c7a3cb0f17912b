// publish has the real minisign tool sign, so the release tool never opens the publisher's
// key file; minisign asks for the key's password on the terminal when it has one.
#pragma once

#include <filesystem>
#include <string>

#include "molvane/setup_error.h"

namespace molvane::release_tool {

// The trusted comment of a package signature, "version:V<TAB>file:NAME".
[[nodiscard]] std::string package_trusted_comment(const std::string& version, const std::string& file_name);
// The trusted comment of a delta proof's signature, "file:" and the proof's file name.
[[nodiscard]] std::string delta_proof_trusted_comment();

// Runs `minisign -S -s KEY_FILE -m FILE -x SIGNATURE -t COMMENT` from PATH, with this
// process's standard input and error and its standard output sent to standard error (the
// tool's own output is the list of files written). Fails unless minisign exits with 0.
[[nodiscard]] Status sign_with_minisign(const std::string& key_file, const std::filesystem::path& file,
                                        const std::filesystem::path& signature, const std::string& trusted_comment);

}  // namespace molvane::release_tool
