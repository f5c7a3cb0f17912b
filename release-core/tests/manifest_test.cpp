// Manifest validation against signatures made by the real minisign tool.
#include "molvane/manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace molvane {
namespace {

using test::base64_encode;

// Builds manifests as JSON text, feeds them to the validator and compares the release it returns
// or the exact error text. A Doc turns into text with signature placeholders, expand puts in the
// real signatures, padded brings the text to a wanted size, and validate runs the check; expanding
// has to come before padding because it changes the length. The signatures are made once for the
// suite over one small file and differ in comment, key or format. Further tests drive the entry
// points that read from a byte source, take a rebuilt package's descriptor or build the
// configuration itself.
constexpr std::string_view kFile26 = "MOLVANE 2.0_26.1214.30001_x64-setup.exe";
constexpr std::string_view kFile27 = "MOLVANE 2.0_27.0.0_x64-setup.exe";
// 64 hex digits is the accepted form. The value matches no file here, which goes unnoticed because
// validation is not given the package's bytes.
const std::string kDigest(64, 'a');
// Digits and capitals together, for the rows that show capitals are accepted and kept.
const std::string kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// One manifest on one line; members left empty are left out. @NAME@ stands for the base64
// text of the signature NAME, in quotes. The Windows package's signature comes last so
// that positions before it do not depend on the signature's length.
struct Doc {
  // Values are raw JSON with their own quotes, so a row can put in a number, null or broken text.
  // The default also fixes the columns in later messages: the value spans columns 12 to 26, the
  // comma is at 27, and manifest_extra starts at 28.
  std::string version = R"("26.1214.30001")";
  // Empty leaves the member out, while two quotes send an empty JSON string. These are different
  // inputs and have rows of their own.
  std::string min_client{};
  std::string notes{};
  // Inserted as it stands, so unknown, repeated or malformed members can be placed ahead of the
  // packages.
  std::string manifest_extra{}; // members placed before "platforms", each ending in ','
  // An entry here with the Windows key comes before the regular one and loses to it, though it
  // must still parse. An entry for another platform is never used, yet a missing member in it
  // refuses the whole manifest.
  std::string platforms_extra{}; // entries placed before the Windows one, each ending in ','
  // Matched with its letter case: Windows-x86_64 counts as no Windows package.
  std::string windows_key = "windows-x86_64";
  std::string url = R"("https://cdn.example.com/MOLVANE.exe")";
  // 1 MiB, although the signed file has ten bytes: the size is held to a range, 1 to 1073741824,
  // and not compared with a file. 18446744073709551615 still parses and fails on that range, while
  // one more no longer fits 64 bits and fails in the parser.
  std::string size = "1048576";
  std::string sha256 = '"' + kDigest + '"';
  std::string package_extra{}; // members placed before "signature", each ending in ','
  // Expansion supplies the quotes, so none are written here, unlike in the other string members.
  std::string signature = "@SIG26@";

  // Each member brings its own trailing comma. "platforms" is written last and needs none, and the
  // package drops the comma after its final member, whichever that is: without a signature, the
  // sha256 member or package_extra closes the object.
  [[nodiscard]] std::string text() const {
    // An empty value yields nothing, not even the name; size with the value 5 yields "size":5 and
    // a comma.
    auto member = [](std::string_view name, const std::string& value) {
      return value.empty() ? std::string() : std::string("\"").append(name).append("\":").append(value).append(",");
    };
    std::string package = member("url", url) + member("size", size) + member("sha256", sha256) + package_extra +
                          member("signature", signature);
    // The guard is for a package with all its members left out, since pop_back on an empty string
    // is undefined.
    if (!package.empty()) package.pop_back();
    // With the defaults the size value sits at column 110: 27 characters up to the version's
    // comma, 13 for the opening of "platforms", 18 for that of the Windows entry, 44 for the url
    // member with its comma and 7 for the name "size" with its colon make 109. The longer key
    // windows-aarch64 moves it to 111.
    return std::string("{") + member("version", version) + member("min_client", min_client) + member("notes", notes) +
           manifest_extra + "\"platforms\":{" + platforms_extra + "\"" + windows_key + "\":{" + package + "}}}";
  }
};

// The static members are filled before the first test and then only read, apart from one more file
// that a test adds to dir_. signatures_ maps placeholder names to plain signature texts; they are
// base64-encoded where they are used.
class Manifest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    release_key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(*dir_, "release"));
    const auto& release = *release_key_;
    // Its public key never reaches the configuration, so the one signature made with it counts as
    // signed by a different key.
    const auto other = test::make_minisign_key(*dir_, "other");
    test::write_file(dir_->path("package.exe"), "MZ package");
    // The signatures cover the same file, so a row that swaps one for another tests the comment,
    // the key or the format and not the content.
    auto sign = [&](const test::MinisignKey& key, const std::string& comment, bool legacy = false) {
      return test::minisign_sign(key, *dir_, "package.exe", comment, legacy);
    };
    const std::string comment26 = test::release_comment("26.1214.30001", kFile26);
    // BETA is a proper signature for its own version and file, so its row shows the version itself
    // being refused. SWAPPED and PREFIXED are variants that must be accepted. WRONGFILE differs
    // from the expected file name only in x86, and TWICE repeats the version field with the same
    // value, which already counts as a mismatch. NOTMINISIGN decodes from base64 without trouble
    // and fails one step later.
    signatures_ = {
        {"SIG26", sign(release, comment26)},
        {"SIG27", sign(release, test::release_comment("27.0.0", kFile27))},
        {"BETA", sign(release, test::release_comment("27.0.0-beta.1", "MOLVANE 2.0_27.0.0-beta.1_x64-setup.exe"))},
        {"SWAPPED", sign(release, "file:" + std::string(kFile26) + "\tversion:26.1214.30001")},
        {"PREFIXED", sign(release, "trusted comment: " + comment26)},
        {"WRONGFILE", sign(release, test::release_comment("26.1214.30001", "MOLVANE 2.0_26.1214.30001_x86-setup.exe"))},
        {"TWICE", sign(release, comment26 + "\tversion:26.1214.30001")},
        {"LEGACY", sign(release, comment26, true)},
        {"OTHERKEY", sign(other, comment26)},
        {"NOTMINISIGN", "hello\n"},
    };
    config_ = std::make_unique<ReleaseConfig>(
        make_release_config("https://localhost:8443/v1/updates/desktop/stable/latest.json", release.public_key_text(),
                            kProductName)
            .value());
  }
  // The directory goes last, after the key that was made in it.
  static void TearDownTestSuite() {
    config_.reset();
    release_key_.reset();
    dir_.reset();
  }

  // Replaces every @NAME@ with the quoted base64 text of that signature.
  static std::string expand(std::string text) {
    // The search restarts from the front each time and still ends, because the base64 alphabet has
    // no '@' and a replacement cannot form a new token. A single '@', as in a URL with a user
    // name, is no token and stays.
    for (const auto& [name, signature] : signatures_) {
      const std::string token = "@" + name + "@";
      for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
        text.replace(at, token.size(), std::string("\"").append(base64_encode(signature)).append("\""));
    }
    return text;
  }
  static Result<VerifiedRelease> validate(const std::string& text) { return validate_manifest(*config_, as_bytes(text)); }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::MinisignKey> release_key_;
  static inline std::map<std::string, std::string> signatures_;
  static inline std::unique_ptr<ReleaseConfig> config_;
};

// Inserts an unknown member right after the opening brace so the text is `total` bytes long.
std::string padded(const std::string& text, std::size_t total) {
  // The frame is the nine characters of an empty pad member; the opening brace only moves. A text
  // of 500 bytes padded to 65536 gets 65536 - 500 - 9 = 65027 fill characters. `total` must exceed
  // the text's size by at least nine, or the unsigned subtraction wraps, and the text must be an
  // object with a member, or the added comma would be left dangling.
  const std::size_t frame = std::string(R"("pad":"",)").size();
  return "{\"pad\":\"" + std::string(total - text.size() - frame, 'x') + "\"," + text.substr(1);
}

// Depth 2 gives [[]]. The manifest object counts as a level too: 127 arrays inside it make 128
// levels and pass, while 128 make 129 and fail at the last opening bracket, column 35 + 127 = 162.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The numbers in the table are the validator's steps. Most groups break a single rule; the rows at
// the end break two at once and expect the earlier message, so moving a check in the validator
// changes a result here.
TEST_F(Manifest, EachRuleInItsOrderWithItsMessage) {
  // An empty message means the text is accepted, and pad_to 0 means it is not padded.
  struct Row { std::string text; std::string message; std::size_t pad_to = 0; };
  // The UTF-8 byte order mark is not skipped, so parsing stops at column 1.
  const std::string bom = "\xef\xbb\xbf";
  // Columns start at 1 and can be checked by hand. With the extra member "x":[1,] the name starts
  // at column 28, the opening bracket is at 32 and the closing one, where the trailing comma is
  // noticed, at 35. A string that is well formed but has a bad value is reported one past its
  // closing quote: "v26.1214.30001" spans columns 12 to 27 and its error is at 28.
  const Row kRows[] = {
      {Doc{}.text(), ""},
      // 1. size cap, before any decoding
      {Doc{}.text(), "", 65536},
      {Doc{}.text(), "发布清单超出大小限制", 65537},
      {std::string(65537, '!'), "发布清单超出大小限制"},
      // 2. decoding
      // The reader's position is that of the character it stopped at; at the end of the
      // text, the number of characters on the last line.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":\"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {bom + Doc{}.text(), "expected value at line 1 column 1"},
      {Doc{}.text() + " \t\r\n", ""},
      {Doc{}.text() + "\n x", "trailing characters at line 2 column 2"},
      {Doc{.manifest_extra = R"("version":"27.0.0",)"}.text(), "duplicate field `version` at line 1 column 38"},
      {R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
      {Doc{.version = "5"}.text(), "invalid type: number, expected a string at line 1 column 12"},
      {Doc{.version = R"("v26.1214.30001")"}.text(),
       "invalid semantic version \"v26.1214.30001\": unexpected character 'v' while parsing major version number"
       " at line 1 column 28"},
      {Doc{.version = R"("26.1214")"}.text(),
       "invalid semantic version \"26.1214\": unexpected end of input after minor version number at line 1 column 21"},
      {Doc{.manifest_extra = R"("Version":1,"extra":{"a":[1,2.5e3,-0,true,false,null,"\u00e9\ud83d\ude00"]},)",
           .package_extra = R"("mirror":["x"],)"}.text(),
       ""},
      {Doc{.manifest_extra = R"("deep":)" + nested_arrays(127) + ","}.text(), ""},
      {Doc{.manifest_extra = R"("deep":)" + nested_arrays(128) + ","}.text(),
       "recursion limit exceeded at line 1 column 162"},
      {Doc{.manifest_extra = R"("x":[1,],)"}.text(), "trailing comma at line 1 column 35"},
      {Doc{.manifest_extra = R"("x":"a)" "\x01" R"(",)"}.text(),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 34"},
      {Doc{.manifest_extra = R"("x":"\ud800",)"}.text(), "lone leading surrogate in hex escape at line 1 column 39"},
      {Doc{.manifest_extra = R"("x":01,)"}.text(), "invalid number at line 1 column 33"},
      {Doc{.manifest_extra = R"("x":"\xff",)"}.text(), "invalid escape at line 1 column 34"},
      {Doc{.manifest_extra = "\"x\":\"\xff\","}.text(), "invalid unicode code point at line 1 column 33"},
      {R"(["26.1214.30001",null,"notes",{"windows-x86_64":["https://cdn.example.com/M.exe",@SIG26@,null,7]}])", ""},
      {R"(["26.1214.30001",null,"notes"])", "invalid length 3, expected a manifest array of 4 values at line 1 column 30"},
      {R"(["26.1214.30001",null,null,{},5])", "trailing characters at line 1 column 31"},
      {R"({"version":"26.1214.30001","platforms":{"windows-x86_64":["https://cdn.example.com/M.exe"]}})",
       "invalid length 1, expected a package array of 4 values at line 1 column 91"},
      {R"("26.1214.30001")", "invalid type: string, expected a manifest object or array at line 1 column 1"},
      {R"({"version":"26.1214.30001","platforms":[]})", "invalid type: array, expected a map of platform packages at line 1 column 40"},
      {R"({"version":"26.1214.30001"})", "missing field `platforms` at line 1 column 27"},
      {Doc{.url = R"("/MOLVANE.exe")"}.text(), "relative URL without a base at line 1 column 79"},
      {Doc{.platforms_extra = R"("linux-x86_64":{"signature":"x"},)"}.text(), "missing field `url` at line 1 column 73"},
      {Doc{.signature = ""}.text(), "missing field `signature` at line 1 column 194"},
      {Doc{.size = "-1"}.text(), "invalid value: -1, expected an unsigned 64-bit integer at line 1 column 110"},
      {Doc{.size = "1.0"}.text(), "invalid value: 1.0, expected an unsigned 64-bit integer at line 1 column 110"},
      {Doc{.size = "1e3"}.text(), "invalid value: 1e3, expected an unsigned 64-bit integer at line 1 column 110"},
      {Doc{.size = "18446744073709551615"}.text(), "安装包大小无效"},
      {Doc{.size = "18446744073709551616"}.text(),
       "invalid value: 18446744073709551616, expected an unsigned 64-bit integer at line 1 column 110"},
      {Doc{.size = R"("1")"}.text(), "invalid type: string, expected an unsigned 64-bit integer at line 1 column 110"},
      {Doc{.platforms_extra = R"("linux-x86_64":{"url":"https://cdn.example.com/x"},)"}.text(),
       "missing field `signature` at line 1 column 91"},  // an entry that is never used still counts
      {Doc{.platforms_extra = R"("windows-x86_64":{"url":"http://cdn.example.com/x","signature":""},)"}.text(), ""},
      // 3.
      {Doc{.windows_key = "windows-aarch64"}.text(), "没有 Windows x64 安装包"},
      {Doc{.windows_key = "Windows-x86_64"}.text(), "没有 Windows x64 安装包"},
      // 4.
      {Doc{.url = R"("http://cdn.example.com/MOLVANE.exe")"}.text(), "发布地址无效"},
      {Doc{.url = R"("https://user@cdn.example.com/MOLVANE.exe")"}.text(), "发布地址无效"},
      {Doc{.url = R"("https://:secret@cdn.example.com/MOLVANE.exe")"}.text(), "发布地址无效"},
      {Doc{.url = R"("https://cdn.example.com/MOLVANE.exe#")"}.text(), "发布地址无效"},
      {Doc{.url = R"("https://cdn.example.com/MOLVANE.exe#x")"}.text(), "发布地址无效"},
      {Doc{.url = R"("mailto:release@example.com")"}.text(), "发布地址无效"},
      {Doc{.url = R"("HTTPS://cdn.example.com:8443/MOLVANE.exe?channel=stable&x=1")"}.text(), ""},
      {Doc{.platforms_extra = R"("windows-x86_64":{"url":"https://cdn.example.com/x","signature":""},)",
           .url = R"("http://cdn.example.com/MOLVANE.exe")"}.text(),
       "发布地址无效"},  // the later entry wins
      // 5.
      {Doc{.size = "0"}.text(), "安装包大小无效"},
      {Doc{.size = "1"}.text(), ""},
      {Doc{.size = "1073741824"}.text(), ""},
      {Doc{.size = "1073741825"}.text(), "安装包大小无效"},
      {Doc{.size = "null"}.text(), ""},
      {Doc{.size = ""}.text(), ""},
      // 6.
      {Doc{.min_client = R"("")"}.text(), ""},
      {Doc{.min_client = "null"}.text(), ""},
      {Doc{.min_client = R"("27.0.0")"}.text(), ""},
      {Doc{.min_client = R"("1.2")"}.text(), "invalid semantic version \"1.2\": unexpected end of input after minor version number"},
      // 7.
      {Doc{.sha256 = '"' + kUpperDigest + '"'}.text(), ""},
      {Doc{.sha256 = '"' + std::string(63, 'a') + '"'}.text(), "安装包摘要格式无效"},
      {Doc{.sha256 = '"' + std::string(65, 'a') + '"'}.text(), "安装包摘要格式无效"},
      {Doc{.sha256 = '"' + std::string(63, 'a') + "g\""}.text(), "安装包摘要格式无效"},
      {Doc{.sha256 = "null"}.text(), ""},
      {Doc{.sha256 = ""}.text(), ""},
      // 8.
      {Doc{.signature = "\"Zm9v\\nYmFy\""}.text(), "invalid base64 symbol 0x0a at offset 4"},
      {Doc{.signature = "@NOTMINISIGN@"}.text(), "Invalid encoding in minisign data"},
      {Doc{.signature = "\"/w==\""}.text(), "invalid utf-8 sequence of 1 bytes from index 0"},
      {Doc{.signature = "\"5Y8=\""}.text(), "incomplete utf-8 byte sequence from index 0"},
      // 9.
      {Doc{.signature = "@LEGACY@"}.text(), "StreamVerifier only supports non-legacy mode signatures"},
      {Doc{.signature = "@OTHERKEY@"}.text(), "The signature was created with a different key than the one provided"},
      // 10.
      {Doc{.version = R"("27.0.0-beta.1")", .signature = "@BETA@"}.text(), "该安装包已停用，请获取最新客户端"},
      {Doc{.version = R"("27.0.0+build.1")", .signature = "@SIG27@"}.text(), "该安装包已停用，请获取最新客户端"},
      {Doc{.version = R"("26.1214.30000")"}.text(), "该安装包已停用，请获取最新客户端"},
      {Doc{.version = R"("26.1214.65536")"}.text(), "该安装包已停用，请获取最新客户端"},
      // 11, 12.
      {Doc{.version = R"("27.0.0")", .signature = "@SIG27@"}.text(), ""},
      {Doc{.version = R"("27.0.0")"}.text(), "安装包签名与发布版本不一致"},
      {Doc{.signature = "@SIG27@"}.text(), "安装包签名与发布版本不一致"},
      {Doc{.signature = "@WRONGFILE@"}.text(), "安装包签名与发布版本不一致"},
      {Doc{.signature = "@TWICE@"}.text(), "安装包签名与发布版本不一致"},
      {Doc{.signature = "@SWAPPED@"}.text(), ""},
      {Doc{.signature = "@PREFIXED@"}.text(), ""},
      // Two rules broken at once: the earlier one's message (1 and 2 above: the cap before decoding).
      {Doc{.windows_key = "windows-aarch64", .size = "-1"}.text(),
       "invalid value: -1, expected an unsigned 64-bit integer at line 1 column 111"},                // 2 before 3
      {Doc{.windows_key = "windows-aarch64", .url = R"("http://cdn.example.com/MOLVANE.exe")"}.text(),
       "没有 Windows x64 安装包"},                                                                     // 3 before 4
      {Doc{.url = R"("http://cdn.example.com/MOLVANE.exe")", .size = "0"}.text(), "发布地址无效"},      // 4 before 5
      {Doc{.min_client = R"("1.2")", .size = "0"}.text(), "安装包大小无效"},                            // 5 before 6
      {Doc{.min_client = R"("1.2")", .sha256 = '"' + std::string(63, 'a') + '"'}.text(),
       "invalid semantic version \"1.2\": unexpected end of input after minor version number"},     // 6 before 7
      {Doc{.sha256 = '"' + std::string(63, 'a') + '"', .signature = "@NOTMINISIGN@"}.text(),
       "安装包摘要格式无效"},                                                                          // 7 before 8
      {Doc{.version = R"("26.1214.30000")", .signature = "@OTHERKEY@"}.text(),
       "The signature was created with a different key than the one provided"},                      // 9 before 10
      {Doc{.version = R"("26.1214.30000")"}.text(), "该安装包已停用，请获取最新客户端"},                 // 10 before 11
  };
  for (const auto& row : kRows) {
    // Done before padding, so that pad_to counts the real signature and not its short placeholder.
    std::string text = expand(row.text);
    if (row.pad_to != 0) {
      text = padded(text, row.pad_to);
      // The cap is tested to the byte, 65536 passing and 65537 failing, so a text one byte off
      // would prove nothing.
      ASSERT_EQ(text.size(), row.pad_to);
    }
    const auto result = validate(text);
    // Shows the row as written, with its placeholders, and cuts it because one row is 65537 bytes
    // long.
    const std::string shown = row.text.substr(0, 200);
    if (row.message.empty()) {
      EXPECT_TRUE(result) << shown << "\n  -> " << result.error().message;
    } else {
      // A row accepted by mistake ends the test here, since the lines below need a result that
      // holds an error.
      ASSERT_FALSE(result) << shown;
      EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(result.error().message, row.message) << shown;
    }
  }
}

TEST_F(Manifest, KeepsWhatTheReleaseSays) {
  // The values are ones a careless copy would lose: pre-release and build parts in the minimum
  // client, escaped characters in the notes, a port and a query in the address, and capitals in
  // the digest.
  const auto result = validate(expand(Doc{.min_client = R"("26.1214.30001-rc.1+7")", .notes = R"("Fixes \u5b89\u88c5")",
                                          .url = R"("https://cdn.example.com:8443/p/MOLVANE.exe?x=1")",
                                          .sha256 = '"' + kUpperDigest + '"'}
                                          .text()));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->package_size, 1048576u);
  EXPECT_EQ(result->package_address.href(), "https://cdn.example.com:8443/p/MOLVANE.exe?x=1");
  // This is the decoded text, not the base64 from the manifest. A delta proof hashes exactly this
  // text, so a changed byte would invalidate it.
  EXPECT_EQ(result->signature_text, signatures_.at("SIG26"));
  EXPECT_EQ(result->signature.trusted_comment, test::release_comment("26.1214.30001", kFile26));
  EXPECT_EQ(result->package_digest, kUpperDigest);  // letter case kept
  EXPECT_EQ(result->notes, "Fixes \xe5\xae\x89\xe8\xa3\x85");
  EXPECT_EQ(canonical_text(result->version), "26.1214.30001");
  ASSERT_TRUE(result->minimum_client);
  EXPECT_EQ(canonical_text(*result->minimum_client), "26.1214.30001-rc.1+7");

  // Here size and sha256 are absent, while min_client is present but empty. An empty string counts
  // as no minimum and is not parsed as a version, whereas "1.2" is an error.
  const auto bare = validate(expand(Doc{.min_client = R"("")", .size = "", .sha256 = ""}.text()));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->package_size);
  EXPECT_FALSE(bare->package_digest);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->minimum_client);
}

// Hands out a text in small pieces, or fails after it; counts what was asked of it.
class PieceSource final : public ByteSource {
 public:
  // Both references belong to the test and must outlive the source, which is gone by the time they
  // are looked at. `delivered` has to start at 0, because it is the read position as well as the
  // count.
  PieceSource(std::string text, bool fail_at_end, bool& closed, std::size_t& delivered)
      : text_(std::move(text)), fail_at_end_(fail_at_end), closed_(closed), delivered_(delivered) {}
  // Destruction is what counts as closing, so the flag shows that the reader let go of the source
  // it was given.
  ~PieceSource() override { closed_ = true; }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // At most 1000 bytes go out per call, even into a larger buffer. A short count is therefore
    // not the end of the text; only zero is, and a reader has to keep asking until it gets that.
    const std::size_t count = std::min({buffer.size(), text_.size() - delivered_, std::size_t{1000}});
    // The failure comes only when nothing is left to deliver, so the complete text has reached the
    // reader by then.
    if (count == 0 && fail_at_end_) return std::unexpected(make_error(ErrorKind::OsError, "disk gone (os error 23)"));
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(delivered_), count, buffer.begin());
    delivered_ += count;
    return count;
  }

 private:
  std::string text_;
  bool fail_at_end_;
  bool& closed_;
  std::size_t& delivered_;
};

TEST_F(Manifest, ReadsAFileThroughTheCapAndClosesItOnEveryPath) {
  struct Case { std::string text; bool fail_at_end; std::size_t delivered; std::string message; ErrorKind kind; };
  const std::string good = expand(Doc{}.text());
  // The second case must stop at kManifestReadCap however much is left. The third delivers
  // complete JSON and still fails, because a read error must not pass for the end of the text. In
  // the fourth the platform key opens at column 41, so 50 bytes end inside it and the error is an
  // unfinished string at column 50. The kind in the first case is not looked at.
  const Case kCases[] = {
      {good, false, good.size(), "", ErrorKind::InvalidData},
      {std::string(200000, ' '), false, kManifestReadCap, "发布清单超出大小限制", ErrorKind::InvalidData},
      {good, true, good.size(), "disk gone (os error 23)", ErrorKind::OsError},
      {good.substr(0, 50), false, 50, "EOF while parsing a string at line 1 column 50", ErrorKind::InvalidData},
  };
  for (const auto& c : kCases) {
    // New for each case, and declared before the source that refers to them.
    bool closed = false;
    std::size_t delivered = 0;
    // The unique_ptr hands over ownership, so the test itself has nothing to close.
    const auto result =
        read_release_manifest(*config_, std::make_unique<PieceSource>(c.text, c.fail_at_end, closed, delivered));
    // Checked before the outcome, so a refused or failed read is held to it as well.
    EXPECT_TRUE(closed);
    EXPECT_EQ(delivered, c.delivered);  // never beyond the cap
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(result.error().kind, c.kind);
    }
  }
}

TEST_F(Manifest, HoldsARebuiltPackageToTheReleasesRules) {
  // The original states five bytes and carries SIG27. The rebuilt release must replace size,
  // digest and signature but keep version and address, so the starting values differ from the new
  // ones.
  const auto release = validate(expand(Doc{.version = R"("27.0.0")", .notes = R"("n")", .size = "5", .signature = "@SIG27@"}.text()));
  ASSERT_TRUE(release) << release.error().message;
  const std::string rebuilt_digest(64, 'b');
  // The rebuilt package is signed again, with the release's version and file name.
  test::write_file(dir_->path("rebuilt.exe"), "MZ rebuilt");
  // The comment has to name the release's version and file again; a good signature for another
  // version is refused, as the SIG26 case shows.
  const std::string rebuilt_signature =
      test::minisign_sign(*release_key_, *dir_, "rebuilt.exe", test::release_comment("27.0.0", kFile27));

  // The descriptor holds the base64 signature, the digest and the size. Only these claims are
  // checked, not the file: 4096 is accepted although the rebuilt file has ten bytes.
  const auto rebuilt =
      release_for_package(*config_, *release, PackageDescriptor{base64_encode(rebuilt_signature), rebuilt_digest, 4096});
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(rebuilt->version, release->version);
  EXPECT_EQ(rebuilt->package_address.href(), release->package_address.href());
  EXPECT_EQ(rebuilt->package_size, 4096u);
  EXPECT_EQ(rebuilt->package_digest, rebuilt_digest);
  EXPECT_EQ(rebuilt->signature_text, rebuilt_signature);
  // Other bytes were signed, so the signature value itself has to differ, not just the text around
  // it.
  EXPECT_NE(rebuilt->signature.signature, release->signature.signature);

  struct Case { PackageDescriptor descriptor; std::string_view message; };
  // The middle cases spoil size and digest and meet the same rules as a manifest. The last breaks
  // two rules, since OTHERKEY has the wrong key and also names 26.1214.30001 instead of 27.0.0;
  // the key's message must win, as the comment means nothing until the signature holds.
  const Case kCases[] = {
      {{base64_encode(signatures_.at("SIG26")), rebuilt_digest, 4096}, "安装包签名与发布版本不一致"},
      {{base64_encode(rebuilt_signature), rebuilt_digest, 0}, "安装包大小无效"},
      {{base64_encode(rebuilt_signature), "b", 4096}, "安装包摘要格式无效"},
      {{base64_encode(signatures_.at("OTHERKEY")), rebuilt_digest, 4096},
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : kCases) {
    const auto result = release_for_package(*config_, *release, c.descriptor);
    // Stops at the first descriptor accepted by mistake, before error() is called on a result
    // without one.
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(Manifest, BuildsTheReleaseConfigInItsOrder) {
  const std::string key = release_key_->public_key_text();
  // The key is an owned string because some rows build theirs on the spot, while the addresses are
  // literals that a view can point to.
  struct Case { std::string_view address; std::string key; std::string_view message; };
  const Case kCases[] = {
      {"https://localhost:8443/v1/updates/desktop/stable/latest.json", key, ""},
      {"HTTPS://Release.Example.com/latest.json?x", key, ""},
      {"/v1/updates/desktop/stable/latest.json", key, "relative URL without a base"},
      {"https://", "", "empty host"},
      {"http://localhost:8443/latest.json", key, "发布地址无效"},
      {"https://u:p@localhost/latest.json", key, "发布地址无效"},
      {"https://localhost/latest.json#", key, "发布地址无效"},
      {"https://localhost/latest.json", key + "=", "invalid base64 padding"},  // whatever the key text's own padding
      {"https://localhost/latest.json", base64_encode("untrusted comment: x\n"), "Invalid encoding in minisign data"},
  };
  for (const auto& c : kCases) {
    const auto config = make_release_config(c.address, c.key, kProductName);
    if (c.message.empty()) {
      ASSERT_TRUE(config) << c.address << ": " << config.error().message;
      EXPECT_EQ(config->product_name, "MOLVANE 2.0");
      // Compares with the fixture's configuration, built from the same key text, to show that the
      // address has no influence on the key.
      EXPECT_EQ(config->public_key.key_id, config_->public_key.key_id);
    } else {
      ASSERT_FALSE(config) << c.address;
      EXPECT_EQ(config.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(config.error().message, c.message) << c.address;
    }
  }
  // Joins product name, version and a fixed ending with underscores: "MOLVANE 2.0",
  // "26.1214.30001" and "x64-setup.exe". The signatures above name their file in this form, so a
  // change to it would turn the accepted rows into mismatches.
  EXPECT_EQ(expected_package_file_name(kProductName, parse_semantic_version("26.1214.30001").value()), kFile26);
}

}  // namespace
}  // namespace molvane
