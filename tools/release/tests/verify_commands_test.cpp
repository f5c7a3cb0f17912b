// The publishing commands next to the real minisign tool: manifest refuses what the setup
// program would refuse, delta-artifact gives the file the server serves, and a delta made by
// `molvane-release delta` for a real pair of binaries passes the setup program's proof check
// and rebuilds the new package byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/manifest.h"
#include "molvane/package_verify.h"
#include "molvane/utf.h"
#include "support/memory_file.h"
#include "release/tests/support/tool_run.h"
#include "support/test_support.h"


namespace molvane {
namespace {

using test::TempDir;

// One above the client floor 26.1214.30001 that the tool reports, so a release with this version
// is not withdrawn. Raising the floor past it would make the good cases here fail.
constexpr std::string_view kVersion = "26.1214.30002";
// Carries kVersion in its middle. The file field of a valid signature must equal this name, space
// included.
constexpr std::string_view kPackageName = "MOLVANE 2.0_26.1214.30002_x64-setup.exe";
// Goes into the configuration for the checks made in this process. The tool is not given it.
constexpr std::string_view kManifestAddress = "https://localhost:8443/v1/updates/desktop/stable/latest.json";

using test::MemoryFile;
using test::StringSink;

using test::ToolRun;

ToolRun run_tool(const TempDir& dir, const std::vector<std::string>& args) { return test::run_release_tool(dir, args); }

// The key is a parameter so that a test validates with the same public key it passed to the tool.
// value() throws if the configuration is refused, which ends the test there.
ReleaseConfig release_config(const test::MinisignKey& key) {
  return make_release_config(kManifestAddress, key.public_key_text(), kProductName).value();
}

// GoogleTest makes a new fixture object for each test, so directory, keys and package are not
// shared between tests. Within one test they are: signing the package replaces its .minisig, and a
// manifest run writes latest.json, so the order of these steps matters.
class PublishingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = test::make_minisign_key(dir_, "release");
    // A valid key that did not sign the release, for the cases where the key is the one thing
    // wrong.
    other_key_ = test::make_minisign_key(dir_, "other");
    std::string package = "MZ";
    // Fills up to exactly 50000 bytes with the same content on each run. The cast keeps the low
    // eight bits. With i * 7 alone the bytes would repeat after 256 steps; i / 251 shifts them, so
    // i = 0 gives 0 while i = 256 gives 1792 + 1, which is 1.
    for (int i = 0; package.size() < 50000; ++i) package += static_cast<char>(i * 7 + i / 251);
    test::write_file(dir_.path(kPackageName), package);
  }

  // The manifest command for the package with `signature`, writing latest.json.
  ToolRun manifest(const std::string& signature_name, std::string_view version = kVersion,
                   const std::string& url = "https://localhost:8443/p.exe", const test::MinisignKey* key = nullptr) {
    // A null key means the fixture's own. The minimum client is one below kVersion, and the notes
    // are not ASCII, so they also show that such text gets through the command line and the JSON.
    // The signature is given by its name in the directory, which lets a test choose among saved
    // copies.
    return run_tool(dir_, {"manifest", "--version", std::string(version), "--url", url, "--package",
                           dir_.path(kPackageName), "--signature", dir_.path(signature_name), "--public-key",
                           (key ? *key : key_).public_key_path, "--notes", "笔记", "--min-client", "26.1214.30001",
                           "--output", dir_.path("latest.json")});
  }

  TempDir dir_;
  // Empty until SetUp, since making a key pair needs the directory.
  test::MinisignKey key_, other_key_;
};

// The good path: the tool writes the manifest, and validate_manifest reads it back here with the
// same key. The fields are compared with the files on disk, not with what the tool says about
// them.
TEST_F(PublishingCommands, ManifestDescribesTheSignedPackage) {
  const std::string signature =
      test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, kPackageName));
  // Signing leaves the signature beside the package under this name and also returns its text.
  const ToolRun run = manifest(std::string(kPackageName) + ".minisig");
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string text = test::read_file(dir_.path("latest.json"));
  const auto release = validate_manifest(release_config(key_), as_bytes(text));
  // Must stop the test here, because the lines below reach into the result.
  ASSERT_TRUE(release) << release.error().message;
  const std::string package = test::read_file(dir_.path(kPackageName));
  EXPECT_EQ(release->package_size, package.size());
  EXPECT_EQ(release->package_digest, digest_text(sha256_of(as_bytes(package))));
  EXPECT_EQ(release->signature_text, signature);  // the .minisig file byte for byte
  EXPECT_EQ(release->notes, "笔记");
  EXPECT_EQ(release->package_address.href(), "https://localhost:8443/p.exe");
  ASSERT_TRUE(release->minimum_client.has_value());
}

// Each row has one main thing wrong and expects the full text of the refusal with its hint. The
// later steps change and then delete the package, so rows that need it intact must stay above
// them.
TEST_F(PublishingCommands, ManifestRefusesWhatTheSetupProgramWouldRefuse) {
  // Signing the package writes to the same .minisig name each time. Each signature is therefore
  // copied to a name of its own before the next one replaces it.
  const std::string comment = test::release_comment(kVersion, kPackageName);
  (void)test::minisign_sign(key_, dir_, kPackageName, comment);
  std::filesystem::copy_file(dir_.path(std::string(kPackageName) + ".minisig"), dir_.path("good.minisig"));
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment("26.1214.30009", kPackageName));
  std::filesystem::copy_file(dir_.path(std::string(kPackageName) + ".minisig"), dir_.path("other-version.minisig"));
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, "setup.exe"));
  std::filesystem::copy_file(dir_.path(std::string(kPackageName) + ".minisig"), dir_.path("other-file.minisig"));
  (void)test::minisign_sign(other_key_, dir_, kPackageName, comment);
  // The comment is the right one here and the key is not, so the refusal can come from the key
  // alone.
  std::filesystem::copy_file(dir_.path(std::string(kPackageName) + ".minisig"), dir_.path("other-key.minisig"));

  // A refusal is two lines, the quoted message and the hint, and both begin with the tool's name.
  // The final line feed is absent because run_release_tool takes it off.
  const std::string refused = "molvane-release: the setup program would refuse this manifest: ";
  const std::string hint = "\nmolvane-release: ";
  struct Case {
    const char* name;
    std::string signature;
    std::string_view version;
    std::string url;
    std::string error;
  };
  // In the last row the signature still names 26.1214.30002 while the version is 26.1214.30000, so
  // its comment does not fit either. The expected answer is the withdrawal, which means the floor
  // is checked before the comment.
  const Case cases[] = {
      {"signature naming another version", "other-version.minisig", kVersion, "https://localhost:8443/p.exe",
       refused + "安装包签名与发布版本不一致" + hint +
           "the signature's trusted comment has version:26.1214.30009 where version:26.1214.30002 is needed (found "
           "\"version:26.1214.30009<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe\"): sign again with "
           "-t \"version:26.1214.30002<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe\""},
      {"signature naming another file", "other-file.minisig", kVersion, "https://localhost:8443/p.exe",
       refused + "安装包签名与发布版本不一致" + hint +
           "the signature's trusted comment has file:setup.exe where file:MOLVANE 2.0_26.1214.30002_x64-setup.exe "
           "is needed (found \"version:26.1214.30002<TAB>file:setup.exe\"): sign again with "
           "-t \"version:26.1214.30002<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe\""},
      {"signature by another key", "other-key.minisig", kVersion, "https://localhost:8443/p.exe",
       refused + "The signature was created with a different key than the one provided" + hint +
           "sign with the secret key whose public half --public-key names"},
      {"plain http address", "good.minisig", kVersion, "http://localhost/p.exe",
       refused + "发布地址无效" + hint +
           "the address must be https with a host and carry no user name, password or fragment"},
      {"version below the floor", "good.minisig", "26.1214.30000", "https://localhost:8443/p.exe",
       refused + "该安装包已停用，请获取最新客户端" + hint +
           "the version is below the client floor 26.1214.30001, or is not a plain client version (three "
           "numbers): the setup program withdraws such releases; publish a version at or above the floor"},
  };
  for (const auto& c : cases) {
    const ToolRun run = manifest(c.signature, c.version, c.url);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, c.error) << c.name;
    // Holds because no manifest run in this test has succeeded so far; a good run placed above the
    // loop would leave the file and break it.
    EXPECT_FALSE(std::filesystem::exists(dir_.path("latest.json"))) << c.name;
  }

  // A base address the program would refuse is blamed on --base-url, not on the key file.
  const ToolRun base_url = run_tool(dir_, {"manifest", "--version", std::string(kVersion), "--url",
                                           "https://localhost:8443/p.exe", "--package", dir_.path(kPackageName),
                                           "--signature", dir_.path("good.minisig"), "--public-key",
                                           key_.public_key_path, "--base-url", "http://localhost:8443"});
  EXPECT_EQ(base_url.status, 1);
  // A single line: the fault is in an option, so there is no setup program refusal to quote and no
  // hint under it.
  EXPECT_EQ(base_url.error, "molvane-release: --base-url http://localhost:8443: 发布地址无效");

  // Bytes that no longer match the signature: the package check refuses them.
  test::write_file(dir_.path(kPackageName), "MZ changed after signing");
  // The manifest is made from the file as it is now, so its size and digest agree with it. The
  // signature is what gives the change away, and the text says "this package" instead of "this
  // manifest".
  const ToolRun changed = manifest("good.minisig");
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.error, "molvane-release: the setup program would refuse this package: "
                           "The signature verification failed" + hint + "the file is not the one that was signed: "
                           "sign this file again");

  // Every message about a file names the file.
  std::filesystem::remove(dir_.path(kPackageName));
  // Comes last because the package is gone from here on. Only the start is compared, leaving the
  // reason after the file name open.
  const ToolRun missing = manifest("good.minisig");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.error.starts_with("molvane-release: " + dir_.path(kPackageName) + ": ")) << missing.error;
}

// The tool's own answers: its version, one wording for a missing option, exit statuses in
// every command's help.
TEST_F(PublishingCommands, ExplainsItself) {
  const ToolRun version = run_tool(dir_, {"--version"});
  EXPECT_EQ(version.status, 0);
  // A new command belongs in this list, so that it keeps the same wording and statuses.
  for (const char* command : {"manifest", "delta", "delta-artifact", "verify-release", "verify-delta"}) {
    const ToolRun bare = run_tool(dir_, {command});
    EXPECT_EQ(bare.status, 2) << command;
    // Which option is named first is left open; only the frame around it is fixed. Run without
    // arguments, a command must end with 2, the status for a wrong command line.
    EXPECT_TRUE(bare.error.starts_with("molvane-release: --") && bare.error.ends_with(" is required (try --help)"))
        << command << ": " << bare.error;
    EXPECT_EQ(run_tool(dir_, {command, "--help"}).status, 0) << command;
  }
}

// Runs one good artefact first, then refusals that differ from it in one input. The file the good
// run writes stays in place, and the later checks count on that.
TEST_F(PublishingCommands, DeltaArtifactAppendsTheSignedProof) {
  // The proof check is independent of the container's content: any payload of 117 bytes
  // or more carries a proof.
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, kPackageName));
  // Needed before the proof is made: the proof text takes the package's size, digest and signature
  // from this manifest.
  ASSERT_EQ(manifest(std::string(kPackageName) + ".minisig").status, 0);
  const auto config = release_config(key_);
  const auto release = validate_manifest(config, as_bytes(test::read_file(dir_.path("latest.json")))).value();
  // Not a real container, which is enough because delta-artifact is not asked to rebuild anything
  // from it.
  const std::string payload(300, 'p');
  test::write_file(dir_.path("container"), payload);
  test::write_file(dir_.path("proof.txt"), delta_proof_text(*release.package_size, *release.package_digest,
                                                            release.signature_text, sha256_of(as_bytes(payload))));
  // The scope is read from the trusted comment. The file itself is called proof.txt here, so its
  // name on disk does not count.
  const std::string proof_signature = test::minisign_sign(key_, dir_, "proof.txt", "file:MOLVANE-DELTA.txt");
  // The same proof bytes under a signature that is valid but names the package, so the scope is
  // the one difference.
  test::write_file(dir_.path("wrong-scope.txt"), test::read_file(dir_.path("proof.txt")));
  (void)test::minisign_sign(key_, dir_, "wrong-scope.txt", "file:" + std::string(kPackageName));
  // One byte under the smallest payload that can carry a proof.
  test::write_file(dir_.path("short"), std::string(116, 'p'));

  // All calls write to the same out.tdelta, and giving both the manifest and the key makes the
  // tool check the proof before it answers.
  const auto artefact = [&](const std::string& container, const std::string& signature) {
    return run_tool(dir_, {"delta-artifact", "--container", dir_.path(container), "--proof-signature",
                           dir_.path(signature), "--output", dir_.path("out.tdelta"), "--manifest",
                           dir_.path("latest.json"), "--public-key", key_.public_key_path});
  };
  const ToolRun good = artefact("container", "proof.txt.minisig");
  ASSERT_EQ(good.status, 0) << good.error;
  // The whole .minisig text in base64, as it is stored between the payload and the length.
  const std::string block = test::base64_encode(proof_signature);
  // The length of the block in four bytes, lowest first: 400 is 0x190 and gives 0x90, 0x01, 0, 0.
  // The two upper bytes are fixed at zero, which is right for blocks under 65536 bytes. The braces
  // make a string of four characters, zero bytes included.
  const std::string size = {static_cast<char>(block.size() & 0xff), static_cast<char>(block.size() >> 8), 0, 0};
  // The tail has a fixed size, eight bytes of mark after four of length, so a reader can find the
  // proof from the end of the file without knowing the payload's size.
  EXPECT_EQ(test::read_file(dir_.path("out.tdelta")), payload + block + size + "MLVDSG01");

  // The package signed again after the delta was made: the proof no longer matches the
  // release, and it is the delta that must be made again, not the package signed again.
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, kPackageName) + "\tagain");
  // Kept before the next manifest run replaces it, because the scope case below needs the release
  // the proof was made for.
  const std::string signed_manifest = test::read_file(dir_.path("latest.json"));
  // Succeeds although the comment has a third field: "again" starts with neither version: nor
  // file:. The new manifest carries the new signature, so the signature digest in the old proof no
  // longer fits.
  ASSERT_EQ(manifest(std::string(kPackageName) + ".minisig").status, 0);
  const ToolRun stale = artefact("container", "proof.txt.minisig");
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.error, "molvane-release: the setup program would refuse this delta artefact: The signature "
                         "verification failed\nmolvane-release: the delta's signed proof does not match this release: "
                         "the package or its signature changed after the delta was made (or the delta did); make the "
                         "delta again with molvane-release delta from this package and its signature, sign the new "
                         "proof and append it with delta-artifact");
  // Back to the release the proof belongs to, so that the wrong scope is the only fault in the
  // next case.
  test::write_file(dir_.path("latest.json"), signed_manifest);

  const ToolRun scope = artefact("container", "wrong-scope.txt.minisig");
  EXPECT_EQ(scope.status, 1);
  EXPECT_EQ(scope.error, "molvane-release: the setup program would refuse this delta artefact: invalid delta proof "
                         "scope\nmolvane-release: sign the proof with -t \"file:MOLVANE-DELTA.txt\"");
  // The first run did write this file, so its absence shows that a refused run also takes away an
  // older output instead of leaving it to be served by mistake.
  EXPECT_FALSE(std::filesystem::exists(dir_.path("out.tdelta")));
  EXPECT_EQ(artefact("short", "proof.txt.minisig").status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path("out.tdelta")));
  // An empty proof signature would give a proof length of 0; refused even without a check.
  test::write_file(dir_.path("empty.minisig"), "");
  // Given neither manifest nor key, so the proof is not checked against a release and the refusal
  // has to come from the empty file itself.
  const ToolRun empty = run_tool(dir_, {"delta-artifact", "--container", dir_.path("container"), "--proof-signature",
                                        dir_.path("empty.minisig"), "--output", dir_.path("out.tdelta")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.error, "molvane-release: " + dir_.path("empty.minisig") + ": the file is empty");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("out.tdelta")));
}

// STEP and BANNER come from the compile command. STEP is an operand in mix and BANNER is the
// printed text, so two builds differ in code as well as in data.
constexpr char kProgram[] = R"(#include <cstdio>
static const char* const kWords[] = {"install", "update", "verify", "rebuild", "cache", "proof"};
static unsigned mix(unsigned x) { return (x ^ (x >> 11)) * 0x9e3779b1u + STEP; }
int main(int argc, char**) {
  unsigned total = 0;
  for (int i = 0; i < argc * 4096; ++i) total += mix(i) + kWords[i % 6][0];
  std::printf("%s %u\n", BANNER, total);
  return 0;
}
)";

// verify-release and verify-delta: the setup program's verdict and line, on either system.
TEST_F(PublishingCommands, VerifyCommandsGiveTheSetupProgramsVerdict) {
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, kPackageName));
  // Supplies the manifest that the verify commands take as their first operand, and that the proof
  // below is made from.
  ASSERT_EQ(manifest(std::string(kPackageName) + ".minisig").status, 0);
  const auto release =
      validate_manifest(release_config(key_), as_bytes(test::read_file(dir_.path("latest.json")))).value();
  const std::string package = test::read_file(dir_.path(kPackageName));
  std::string changed = package;
  // Flips one bit in the middle. The size stays the same, so the size check passes and the digest
  // has to catch it.
  changed[changed.size() / 2] ^= 0x01;
  test::write_file(dir_.path("changed.exe"), changed);
  // One byte too many is answered with the size message, not the digest one, so the size is
  // compared first.
  test::write_file(dir_.path("longer.exe"), package + "x");
  const std::string payload(300, 'p');
  // Binds 300 bytes of 'p' to this release. The two delta files below reuse the one signature over
  // this text.
  test::write_file(dir_.path("proof.txt"), delta_proof_text(*release.package_size, *release.package_digest,
                                                            release.signature_text, sha256_of(as_bytes(payload))));
  const std::string proof = test::base64_encode(test::minisign_sign(key_, dir_, "proof.txt", "file:MOLVANE-DELTA.txt"));
  // Four bytes, lowest first, as the tool itself writes them; the files here are put together by
  // hand so that broken ones can be made too.
  const std::string proof_size = {static_cast<char>(proof.size() & 0xff), static_cast<char>(proof.size() >> 8), 0, 0};
  test::write_file(dir_.path("good.tdelta"), payload + proof + proof_size + "MLVDSG01");
  // The same length and an intact tail, so the proof is found and read. The payload's digest is
  // what no longer fits, and the signature check fails.
  test::write_file(dir_.path("changed.tdelta"), std::string(300, 'q') + proof + proof_size + "MLVDSG01");
  // Longer than the smallest artefact but without the mark at the end, so it is refused for the
  // missing proof and not for its size.
  test::write_file(dir_.path("no-proof.tdelta"), std::string(400, 'p'));

  // These commands start their line with this text instead of the tool's name, and no hint line
  // follows.
  const std::string line = "MOLVANE release verification: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const std::string pub = key_.public_key_path, manifest_path = dir_.path("latest.json");
  // A missing operand ends with status 1 under the verification line, while a third --public-key
  // is a wrong command line with status 2 under the tool's own name. Two keys are accepted in
  // either order of use: the pair passes although the first one given did not sign the package.
  // The same key twice is refused, since two keys with one id could not be told apart.
  const Case cases[] = {
      {"the signed package", {"verify-release", "--public-key", pub, manifest_path, dir_.path(kPackageName)}, 0, ""},
      {"a changed byte", {"verify-release", "--public-key", pub, manifest_path, dir_.path("changed.exe")}, 1,
       line + "安装包摘要不符"},
      {"one byte more", {"verify-release", "--public-key", pub, manifest_path, dir_.path("longer.exe")}, 1,
       line + "安装包大小无效"},
      {"another key", {"verify-release", "--public-key", other_key_.public_key_path, manifest_path,
                       dir_.path(kPackageName)}, 1, line + "The signature was created with a different key than the one provided"},
      {"one operand", {"verify-release", "--public-key", pub, manifest_path}, 1, line + "发布验证参数无效"},
      // A key change: the release key is either of the two the build carries.
      {"the next key and the current", {"verify-release", "--public-key", other_key_.public_key_path, "--public-key",
                                        pub, manifest_path, dir_.path(kPackageName)}, 0, ""},
      {"three keys", {"verify-release", "--public-key", pub, "--public-key", pub, "--public-key", pub, manifest_path,
                      dir_.path(kPackageName)}, 2, "molvane-release: --public-key given more than twice (try --help)"},
      {"one key twice", {"verify-release", "--public-key", pub, "--public-key", pub, manifest_path,
                         dir_.path(kPackageName)}, 1,
       line + pub + " and " + pub + ": the two release keys have the same key id"},
      {"the signed delta", {"verify-delta", "--public-key", pub, manifest_path, dir_.path("good.tdelta")}, 0, ""},
      {"a changed payload", {"verify-delta", "--public-key", pub, manifest_path, dir_.path("changed.tdelta")}, 1,
       line + "The signature verification failed"},
      {"no proof", {"verify-delta", "--public-key", pub, manifest_path, dir_.path("no-proof.tdelta")}, 1,
       line + "missing signed delta proof"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(dir_, c.args);
    EXPECT_EQ(run.status, c.status) << c.name;
    // For the good rows this expects empty standard error, so success must be silent there.
    EXPECT_EQ(run.error, c.error) << c.name;
  }
}

// The whole way of an update: build two versions, publish the new one, make and sign the delta,
// then take the setup program's steps in its order with the library's own functions.
TEST_F(PublishingCommands, DeltaOfARealPairRebuildsTheNewPackageAfterItsProofPasses) {
  if (!test::linux_program_exists("/usr/bin/g++")) GTEST_SKIP() << "no g++ to build the two binaries";
  test::write_file(dir_.path("program.cpp"), kProgram);
  // The banners have different lengths, so the change is more than bytes replaced in place. STEP
  // is passed as text because it goes into a compiler option.
  for (const auto& [name, step, banner] : {std::tuple{"old.bin", "1", "build 26.1214.30001"},
                                           std::tuple{"new.bin", "2", "build 26.1214.30002, renamed"}}) {
    ASSERT_EQ(test::run_linux_program({"/usr/bin/g++", "-O2", "-o", dir_.unix_path(name), dir_.unix_path("program.cpp"),
                                       std::string("-DSTEP=") + step, std::string("-DBANNER=\"") + banner + "\""}),
              0);
  }
  // SetUp has already put its made-up package at this path, and copy_file fails when the target
  // exists.
  std::filesystem::remove(dir_.path(kPackageName));
  // Must come before signing, so that the signature and the manifest cover the real binary.
  std::filesystem::copy_file(dir_.path("new.bin"), dir_.path(kPackageName));
  (void)test::minisign_sign(key_, dir_, kPackageName, test::release_comment(kVersion, kPackageName));
  ASSERT_EQ(manifest(std::string(kPackageName) + ".minisig").status, 0);

  // No --signature here either: the one beside the package is used.
  const ToolRun delta = run_tool(dir_, {"delta", "--base", dir_.path("old.bin"), "--package", dir_.path(kPackageName),
                                        "--output", dir_.path("container"), "--proof", dir_.path("MOLVANE-DELTA.txt")});
  ASSERT_EQ(delta.status, 0) << delta.error;
  (void)test::minisign_sign(key_, dir_, "MOLVANE-DELTA.txt", "file:MOLVANE-DELTA.txt");
  // Appends the proof without checking it, as neither manifest nor key is given. The check is made
  // below by verify_delta_proof.
  const ToolRun artefact =
      run_tool(dir_, {"delta-artifact", "--container", dir_.path("container"), "--proof-signature",
                      dir_.path("MOLVANE-DELTA.txt.minisig"), "--output", dir_.path("update.tdelta")});
  ASSERT_EQ(artefact.status, 0) << artefact.error;

  // What the setup program does with it: the proof, the rebuild, the rebuilt package's checks.
  const auto config = release_config(key_);
  const auto release = validate_manifest(config, as_bytes(test::read_file(dir_.path("latest.json")))).value();
  const std::string container = test::read_file(dir_.path("container"));
  // Compares the tool's proof file with the text the library builds from manifest and container.
  // If they differed, a correctly signed proof would still be refused.
  EXPECT_EQ(test::read_file(dir_.path("MOLVANE-DELTA.txt")),
            delta_proof_text(*release.package_size, *release.package_digest, release.signature_text,
                             sha256_of(as_bytes(container))));
  auto delta_file = std::make_unique<MemoryFile>(test::read_file(dir_.path("update.tdelta")));
  // Gives the size of the payload without the proof's tail. The file is passed by reference and
  // stays owned here, because the rebuild still needs it.
  const auto payload_size = verify_delta_proof(config, release, *delta_file);
  ASSERT_TRUE(payload_size) << payload_size.error().message;
  // The container made earlier is exactly what is left once block, length and mark are taken off.
  EXPECT_EQ(*payload_size, container.size());

  const std::string base = test::read_file(dir_.path("old.bin"));
  auto identity = compute_base_identity(std::make_unique<MemoryFile>(base), base.size());
  ASSERT_TRUE(identity) << identity.error().message;
  StringSink rebuilt;
  // The artefact moves into the rebuild, so the proof has to be checked before this line;
  // delta_file is null afterwards. Passing payload_size keeps the appended proof out of the
  // container. Expected digest and size come from the validated manifest, not from the delta.
  const auto descriptor = apply_delta(std::move(*identity), std::move(delta_file), *payload_size,
                                      *release.package_digest, *release.package_size, rebuilt);
  ASSERT_TRUE(descriptor) << descriptor.error().message;
  EXPECT_EQ(rebuilt.bytes, test::read_file(dir_.path(kPackageName)));
  // Joins the manifest's release with the signature the delta carried, and the result is what the
  // rebuilt package is checked against.
  const auto rebuilt_release = release_for_package(config, release, *descriptor);
  ASSERT_TRUE(rebuilt_release) << rebuilt_release.error().message;
  MemoryFile rebuilt_file(rebuilt.bytes);
  // The last check runs on the rebuilt bytes, not on the package file, so it shows that an update
  // by delta ends with a package that passes like a full download.
  EXPECT_TRUE(verify_open_package(config, *rebuilt_release, rebuilt_file).has_value());
}

}  // namespace
}  // namespace molvane
