// molvane-release delta on a real pair of binaries: two builds of a small program that differ
// in one constant. The container it writes must rebuild the new build byte for byte through
// the setup program's own reconstruction, and its proof text must bind both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "support/memory_file.h"
#include "release/tests/support/tool_run.h"
#include "support/test_support.h"


namespace molvane {
namespace {

using test::TempDir;

using test::MemoryFile;
using test::StringSink;

// LIMIT and BANNER are not defined here; the compile command must supply them. LIMIT is used in
// mix, in the loop bound and in the printed line, so changing it touches more than one place in
// the binary.
constexpr char kProgram[] = R"(#include <cstdio>
#include <cstring>
static const char* const kNames[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
static unsigned mix(unsigned x) { return (x ^ (x >> 13)) * 0x5bd1e995u + LIMIT; }
int table(int i) { static int values[64]; for (int k = 0; k < 64; ++k) values[k] = mix(k * i); return values[i & 63]; }
int main(int argc, char** argv) {
  unsigned total = 0;
  for (int i = 0; i < argc * LIMIT; ++i) total += mix(i) + table(i) + std::strlen(kNames[i & 7]);
  std::printf("%s %u %d\n", BANNER, total, LIMIT);
  return argv[0][0] == 0;
}
)";

// Builds the program with one constant and one banner; the two builds differ in both.
void build(const TempDir& dir, const std::string& name, int limit, const char* banner) {
  // Written again for each build with the same content, so the two binaries differ through the -D
  // options alone.
  test::write_file(dir.path("program.cpp"), kProgram);
  // The quotes in -DBANNER are part of the macro's value and make it a string literal for printf.
  // The compiler is a Linux program and gets unix_path, while this process opens its files through
  // path. A failed ASSERT leaves build, not the test that called it.
  ASSERT_EQ(test::run_linux_program({"/usr/bin/g++", "-O2", "-o", dir.unix_path(name), dir.unix_path("program.cpp"),
                                     "-DLIMIT=" + std::to_string(limit), std::string("-DBANNER=\"") + banner + "\""}),
            0);
}

// Digest and size are taken from the target itself, so the reconstruction is held to the very
// bytes the test wants. An error of either step is handed back in the Result. The identity is
// moved into apply_delta, so it is computed anew on each call.
Result<PackageDescriptor> rebuild(const std::string& base, const std::string& container, const std::string& target,
                                  StringSink& out) {
  auto identity = compute_base_identity(std::make_unique<MemoryFile>(base), base.size());
  if (!identity) return std::unexpected(identity.error());
  return apply_delta(std::move(*identity), std::make_unique<MemoryFile>(container), container.size(),
                     digest_text(sha256_of(as_bytes(target))), target.size(), out);
}

// Follows one delta through the tool and back: build two binaries, sign the new one, make the
// container and proof text, then rebuild once in this process and once with --apply.
TEST(DeltaCommand, RebuildsTheNewBuildAndWritesItsProof) {
  if (!test::linux_program_exists("/usr/bin/g++")) GTEST_SKIP() << "no g++ to build the two binaries";
  TempDir dir;
  build(dir, "old.bin", 1000, "build one");
  build(dir, "new.bin", 1001, "build two, a little longer");
  const auto key = test::make_minisign_key(dir, "release");
  // The signature must exist before the delta is made: the command below names no signature file,
  // yet the container hands this one back in the descriptor.
  const std::string signature = test::minisign_sign(key, dir, "new.bin", test::release_comment("2.0.1", "new.bin"));
  const std::string base = test::read_file(dir.path("old.bin"));
  const std::string package = test::read_file(dir.path("new.bin"));
  // With equal builds the rebuild would prove nothing about differences.
  ASSERT_NE(base, package);

  const auto made = test::run_release_tool(dir, {"delta", "--base", dir.path("old.bin"), "--package",
                                                 dir.path("new.bin"), "--output", dir.path("new.mlvdelta"), "--proof",
                                                 dir.path("MOLVANE-DELTA.txt")});
  ASSERT_EQ(made.status, 0) << made.error;
  const std::string container = test::read_file(dir.path("new.mlvdelta"));
  EXPECT_LE(container.size(), max_delta_size(package.size()));

  // The container has no proof appended at this point, so its whole size is passed as the payload.
  StringSink out;
  auto descriptor = rebuild(base, container, package, out);
  ASSERT_TRUE(descriptor) << descriptor.error().message;
  EXPECT_EQ(out.bytes, package);
  // The descriptor carries the entire .minisig text in base64, not just the signature line.
  EXPECT_EQ(descriptor->signature, test::base64_encode(signature));
  EXPECT_EQ(descriptor->digest, digest_text(sha256_of(as_bytes(package))));
  EXPECT_EQ(descriptor->size, package.size());

  // Five lines, and the last one ends in a line feed too. The third digest line covers the
  // finished container, and the second covers the raw signature text rather than its base64 form;
  // a change in either place makes the signed proof fail.
  const std::string expected_proof = "MOLVANE-DESKTOP-DELTA-1\n" + std::to_string(package.size()) + "\n" +
                                     digest_text(sha256_of(as_bytes(package))) + "\n" +
                                     digest_text(sha256_of(as_bytes(signature))) + "\n" +
                                     digest_text(sha256_of(as_bytes(container))) + "\n";
  EXPECT_EQ(test::read_file(dir.path("MOLVANE-DELTA.txt")), expected_proof);

  // The tool's own rebuild gives the same file.
  const auto rebuilt = test::run_release_tool(
      dir, {"delta", "--apply", dir.path("old.bin"), dir.path("new.mlvdelta"), dir.path("rebuilt.bin")});
  // The three operands are base, container and output, in that order.
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.error;
  EXPECT_EQ(test::read_file(dir.path("rebuilt.bin")), package);
}

TEST(DeltaCommand, RefusesBadArgumentsAndFiles) {
  TempDir dir;
  test::write_file(dir.path("base"), "base bytes");
  test::write_file(dir.path("package"), "package bytes");
  test::write_file(dir.path("package.minisig"), "signature");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"delta", "--help"}, 0},
      {{"delta"}, 2},
      {{"delta", "--base", dir.path("base"), "--package", dir.path("package")}, 2},  // no --output
      {{"delta", "--base"}, 2},
      {{"delta", "--secret-key", "release.key"}, 2},
      {{"delta", "--apply", dir.path("base")}, 2},
      {{"delta", "--base", dir.path("missing"), "--package", dir.path("package"), "--output", dir.path("out")}, 1},
      {{"delta", "--base", dir.path("base"), "--package", dir.path("package"), "--signature", dir.path("missing"),
        "--output", dir.path("out")},
       1},
      // The output may not be one of the inputs, which are mapped while it is written.
      {{"delta", "--base", dir.path("base"), "--package", dir.path("package"), "--output", dir.path("base")}, 1},
      {{"delta", "--base", dir.path("base"), "--package", dir.path("package"), "--output", dir.path("package")}, 1},
      // A package of 13 bytes has no room for any container within nine tenths of it.
      {{"delta", "--base", dir.path("base"), "--package", dir.path("package"), "--output", dir.path("out")}, 1},
      {{"delta", "--apply", dir.path("base"), dir.path("package"), dir.path("out")}, 1},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(test::run_release_tool(dir, c.args).status, c.status) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("out")));
  EXPECT_EQ(test::read_file(dir.path("base")), "base bytes");
  EXPECT_EQ(test::read_file(dir.path("package")), "package bytes");
}

}  // namespace
}  // namespace molvane
