#include "release/refusal_hints.h"

#include <utility>
#include <vector>

#include "client_floor.h"
#include "molvane/manifest.h"
#include "molvane/minisign.h"
#include "molvane/semver.h"

namespace molvane::release_tool {
namespace {

// Prefix is for messages that go on with a varying part: the row ending in "HTTP " fits both
// "…HTTP 404）" and "…HTTP 500）". Whole needs equality to the last byte.
enum class Match { Whole, Prefix };

constexpr std::string_view kCommentMismatch = "安装包签名与发布版本不一致";
constexpr std::string_view kRedirectHint =
    "the server still answered with a redirect: a redirect loop (the setup program follows at most ten), or a "
    "redirect to an address that is not https or names a user, which it does not follow; make the address answer "
    "200 at the end of at most ten https redirects";

// The views point at string literals, which live as long as the program, so the table can be
// constexpr and own nothing.
struct Hint {
  std::string_view message;
  Match match;
  std::optional<RefusalSubject> subject;  // none: whatever the message was about
  std::string_view hint;
};

// The first row that fits wins, so a row for one subject comes before the general one.
constexpr Hint kHints[] = {
    {"安装包摘要不符", Match::Whole, {}, "the package's SHA-256 does not match the manifest: rebuild the manifest from this file"},
    {"安装包大小无效", Match::Whole, {}, "the package's size is not the one the manifest gives: rebuild the manifest from this file"},
    {"安装包超过预期大小", Match::Whole, {}, "the package grew while it was read: rebuild the manifest once it is complete"},
    {kCommentMismatch, Match::Whole, {},
     "the signature's trusted comment names another version or file name: sign again with "
     "-t \"version:VERSION<TAB>file:MOLVANE 2.0_VERSION_x64-setup.exe\""},
    {"发布地址无效", Match::Whole, {}, "the address must be https with a host and carry no user name, password or fragment"},
    {"安装文件类型无效", Match::Whole, {}, "the file is a link, a folder or has a second hard link: give the plain file itself"},
    {"The signature verification failed", Match::Whole, RefusalSubject::Delta,
     "the delta's signed proof does not match this release: the package or its signature changed after the delta "
     "was made (or the delta did); make the delta again with molvane-release delta from this package and its "
     "signature, sign the new proof and append it with delta-artifact"},
    {"The signature verification failed", Match::Whole, {}, "the file is not the one that was signed: sign this file again"},
    {"The signature was created with a different key than the one provided", Match::Whole, {},
     "sign with the secret key whose public half --public-key names"},
    {"invalid delta proof scope", Match::Whole, {}, "sign the proof with -t \"file:MOLVANE-DELTA.txt\""},
    {"missing signed delta proof", Match::Whole, {}, "append the signed proof with molvane-release delta-artifact"},
    {"invalid delta size", Match::Whole, {}, "the artefact must be 116 bytes to 512 MiB and at most nine tenths of the package"},
    {"增量包大小无效", Match::Whole, {},
     "the delta must be 116 bytes to 512 MiB and at most nine tenths of the package, and its size must be announced"},
    // An answer that is still a redirect: a loop (the setup program follows ten), or one
    // that leads away from https or names a user, which it does not follow.
    {"安装包请求失败（HTTP 3", Match::Prefix, {}, kRedirectHint},
    {"发布清单请求失败（HTTP 3", Match::Prefix, {}, kRedirectHint},
    {"安装包请求失败（HTTP ", Match::Prefix, RefusalSubject::Delta,
     "the server serves no delta for this base at that address: serve the artefact from delta-artifact there "
     "(PACKAGE_SHA256.BASE_SHA256.tdelta beside the package, or ?delta_from=BASE_SHA256 under "
     "/v1/updates/artifacts/); without it the setup program downloads the whole package"},
    {"安装包请求失败（HTTP ", Match::Prefix, {},
     "the server does not serve the package at the manifest's url: upload it there, or give the manifest the address "
     "it is served at"},
    {"发布清单请求失败（HTTP ", Match::Prefix, {},
     "the server does not answer BASE_URL/v1/updates/desktop/stable/latest.json with 200: publish the manifest "
     "there (an answer 204 means no release)"},
    {"服务器对安装包使用了不支持的传输编码", Match::Whole, {},
     "the server compressed the file (a Content-Encoding other than identity) although the setup program asks for "
     "identity: serve the file as it is stored, with compression off for it"},
    {"下载中断，可重试", Match::Whole, {},
     "the connection ended before the whole file arrived: run again (with --output the next run resumes)"},
    {"响应与发布包大小不一致", Match::Whole, {},
     "the server's file does not have the size the manifest gives: upload the package the manifest was made from"},
};

// The space at the end belongs to the label. Without it the first field would start with a space
// and no longer begin with "version:".
constexpr std::string_view kCommentPrefix = "trusted comment: ";

// The trusted-comment field rule, told back: what the fields that begin with `key` hold.
std::string field_problem(const std::vector<std::string_view>& fields, std::string_view key, std::string_view expected) {
  // Values with the key cut off, in the order they stand. They are views into the caller's
  // comment, which must outlive them.
  std::vector<std::string_view> found;
  for (const auto field : fields)
    if (field.starts_with(key)) found.push_back(field.substr(key.size()));
  const std::string wanted = std::string(key) + std::string(expected);
  // This test comes first because front() below needs at least one entry.
  if (found.empty()) return "has no field " + wanted;
  // A repeated field is a problem even when its values are right: "version:1" twice with "1"
  // expected gives "has 2 fields starting with version:".
  if (found.size() > 1) return "has " + std::to_string(found.size()) + " fields starting with " + std::string(key) + " (one only: " + wanted + ")";
  if (found.front() != expected) return "has " + std::string(key) + std::string(found.front()) + " where " + wanted + " is needed";
  return {};
}

}  // namespace

// The withdrawal text is handled before the table because its hint is put together with
// CLIENT_FLOOR, while a row holds a fixed text. The subject plays no part in it.
std::optional<std::string> refusal_hint(std::string_view setup_message, RefusalSubject subject) {
  if (setup_message == kWithdrawnPackageMessage)
    return "the version is below the client floor " + std::string(CLIENT_FLOOR) +
           ", or is not a plain client version (three numbers): the setup program withdraws such releases; "
           "publish a version at or above the floor";
  for (const auto& row : kHints) {
    const bool text_fits =
        row.match == Match::Whole ? setup_message == row.message : setup_message.starts_with(row.message);
    // For a failed signature check, Delta stops at the row made for it; Package passes over that
    // row and takes the general one below. Swapping the two rows would give Delta the general
    // advice.
    if (text_fits && (!row.subject || *row.subject == subject)) return std::string(row.hint);
  }
  return std::nullopt;
}

std::string trusted_comment_hint(std::string_view trusted_comment, std::string_view version,
                                 std::string_view file_name) {
  // As the release check reads it: a repeated "trusted comment: " is dropped once, then
  // the fields are the TAB-separated parts.
  std::string_view comment = trusted_comment;
  // A comment that is nothing but the label becomes empty here. It then counts as one empty field,
  // and both keys are reported missing.
  if (comment.size() > kCommentPrefix.size() - 1 && comment.starts_with(kCommentPrefix))
    comment.remove_prefix(kCommentPrefix.size());
  std::vector<std::string_view> fields;
  // There is at least one field, even for an empty comment. After a TAB at the very end, at equals
  // size(), which substr accepts, and an empty last field is added.
  for (std::size_t at = 0;;) {
    const std::size_t tab = comment.find('\t', at);
    fields.push_back(comment.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  std::string problems;
  // Version is checked before file, and a fault in one does not end the loop, so both can be told
  // in one line.
  for (const auto& [key, expected] : {std::pair{std::string_view("version:"), version},
                                      std::pair{std::string_view("file:"), file_name}}) {
    const std::string problem = field_problem(fields, key, expected);
    if (problem.empty()) continue;
    problems += (problems.empty() ? "the signature's trusted comment " : ", and ") + problem;
  }
  if (problems.empty()) return {};
  // Built from the comment as it was passed in, not from the shortened view, so a label dropped
  // above still shows.
  std::string shown;  // TABs made visible
  for (const char c : trusted_comment) shown += c == '\t' ? std::string("<TAB>") : std::string(1, c);
  return problems + " (found \"" + shown + "\"): sign again with -t \"version:" +
         std::string(version) + "<TAB>file:" + std::string(file_name) + "\"";
}

// Both decoded parts are needed, so either one failing to decode gives no hint. The version goes
// on in canonical form, and the expected file name is made from the same parsed version, so the
// two fields are held against one release.
std::optional<std::string> comment_refusal_hint(std::string_view setup_message, std::string_view signature_base64,
                                                std::string_view version_text, std::string_view product_name) {
  if (setup_message != kCommentMismatch) return std::nullopt;
  auto signature = decode_signature_text(signature_base64);
  auto version = parse_semantic_version(version_text);
  if (!signature || !version) return std::nullopt;
  std::string hint = trusted_comment_hint(signature->signature.trusted_comment, canonical_text(*version),
                                          expected_package_file_name(product_name, *version));
  // Both fields pass by this reading, so there is no advice to give although the message was the
  // mismatch one.
  if (hint.empty()) return std::nullopt;
  return hint;
}

}  // namespace molvane::release_tool
