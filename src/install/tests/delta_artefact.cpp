/*
 * Builds a signed delta by running Linux programs one after the other, each reading files the one
 * before it wrote in the test directory. The container and the proof come first, then the proof's
 * signature, and the last step joins container and signature into the output.
 */
#include "install/tests/delta_artefact.h"

#include <gtest/gtest.h>

namespace molvane::test {

std::string native_release_tool() {
#ifdef _WIN32
  // The Windows build sits in build/windows; the native one, when made, in build/native.
  const std::string tool = std::string(MOLVANE_TEST_BINARY_DIR) + "/../native/tools/release/molvane-release";
#else
  const std::string tool = std::string(MOLVANE_TEST_BINARY_DIR) + "/tools/release/molvane-release";
#endif
  // The empty text lets a caller tell a tool that was not built from one that fails.
  return linux_program_exists(tool) ? tool : std::string();
}

bool make_delta_artefact(const std::string& tool, const MinisignKey& key, const TempDir& dir, std::string_view base,
                         std::string_view package, std::string_view output) {
  const std::string container = dir.unix_path(std::string(output) + ".container");
  const std::string proof = dir.unix_path(std::string(output) + ".proof.txt");
  // EXPECT_EQ records a failure without leaving the function, so each step returns by itself
  // before the next one reads files that may not exist.
  int code = run_linux_program({tool, "delta", "--base", dir.unix_path(base), "--package", dir.unix_path(package),
                                "--output", container, "--proof", proof});
  EXPECT_EQ(code, 0) << "molvane-release delta";
  if (code != 0) return false;
  // The text after -t is minisign's trusted comment, which the signature covers too, so it cannot
  // be changed afterwards without signing again.
  code = run_linux_program({"/usr/bin/minisign", "-S", "-s", key.secret_key_unix_path, "-m", proof, "-x",
                            proof + ".minisig", "-t", "file:MOLVANE-DELTA.txt"});
  EXPECT_EQ(code, 0) << "minisign -S of the proof";
  if (code != 0) return false;
  code = run_linux_program({tool, "delta-artifact", "--container", container, "--proof-signature", proof + ".minisig",
                            "--output", dir.unix_path(output)});
  EXPECT_EQ(code, 0) << "molvane-release delta-artifact";
  return code == 0;
}

}  // namespace molvane::test
