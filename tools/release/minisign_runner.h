// publish has the real minisign tool sign, so the release tool never opens the publisher's
// key file; minisign asks for the key's password on the terminal when it has one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane::release_tool {

// The trusted comment of a package signature, "version:V<TAB>file:NAME".
[[nodiscard]] std::string package_trusted_comment(const std::string& version, const std::string& file_name);
// The trusted comment of a delta proof's signature, "file:" and the proof's file name.
[[nodiscard]] std::string delta_proof_trusted_comment();

// Runs `minisign -S -s KEY_FILE -t COMMENT -m FILE...` from PATH: one run signs every file
// (FILE.minisig beside each), so a key with a password is asked for once. minisign gets
// this process's standard input and error and its standard output goes to standard error
// (the tool's own output is the list of files written). Fails unless minisign exits with 0.
[[nodiscard]] Status sign_with_minisign(const std::string& key_file, const std::vector<std::filesystem::path>& files,
                                        const std::string& trusted_comment);

// Refuses a key minisign would have to ask a password for when nobody can type one
// (standard input is no terminal): with the password piped, the second run would find
// standard input used up. Reads only the key's header (whether its secret is encrypted),
// never the secret.
[[nodiscard]] Status check_password_can_be_asked(const std::string& key_file);

}  // namespace molvane::release_tool
