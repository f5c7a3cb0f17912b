#include <gtest/gtest.h>

#include "support/test_support.h"

namespace molvane::test {
namespace {

// The helpers every signature test rests on: the real minisign tool, started from this
// process (natively or under Wine), signing a file whose name has a space, with a TAB in
// the trusted comment, and verifying it again.
TEST(TestSupport, MinisignRoundTrip) {
  TempDir dir;
  const MinisignKey key = make_minisign_key(dir, "release");
  write_file(dir.path("MOLVANE 2.0_1.2.3_x64-setup.exe"), "payload");
  const std::string comment = release_comment("1.2.3", "MOLVANE 2.0_1.2.3_x64-setup.exe");
  const std::string signature = minisign_sign(key, dir, "MOLVANE 2.0_1.2.3_x64-setup.exe", comment);
  EXPECT_NE(signature.find("trusted comment: " + comment + "\n"), std::string::npos) << signature;
  EXPECT_EQ(run_linux_program({"/usr/bin/minisign", "-V", "-q", "-p", key.public_key_unix_path, "-m",
                               dir.unix_path("MOLVANE 2.0_1.2.3_x64-setup.exe")}),
            0);
  EXPECT_EQ(key.public_key_text().size(), 152u);
  EXPECT_EQ(base64_encode("ab"), "YWI=");
}

}  // namespace
}  // namespace molvane::test
