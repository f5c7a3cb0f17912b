// Cross-check of the URL parser against Node's built-in URL over a corpus of tricky
// inputs (tests/data/url_corpus.json), run through tests/data/url_corpus.js.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "molvane/url.h"
#include "support/test_support.h"

namespace molvane {
namespace {

using Key = std::pair<std::string, std::string>;  // input, base ("" for none)

// Inputs where this parser knowingly differs from Node's URL. Domains are lower-cased and
// punycoded, with only a small mapping, not the full UTS 46 table.
const std::map<Key, std::string>& expected_differences() {
  static const std::map<Key, std::string> differences = {
      {{"http://\xef\xac\x81.com/", ""}, "UTS 46 maps the ligature U+FB01 to \"fi\"; we punycode it"},
      {{"http://\xe2\x84\x8c.com/", ""}, "UTS 46 maps U+210C (black-letter H) to \"h\"; we punycode it"},
      {{"http://e\xcc\x81.com/", ""}, "UTS 46 normalises to NFC (e + U+0301 becomes U+00E9); we do not normalise"},
      {{"http://\xc4\xb0.com/", ""}, "UTS 46 maps U+0130 to \"i\" + U+0307; we keep U+0130"},
      {{"http://\xe2\x80\x8d.com/", ""}, "UTS 46 joiner rules refuse a lone U+200D; we punycode it"},
      {{"http://\xc4\xb2.example/", ""}, "UTS 46 maps U+0132 to \"ij\"; we keep U+0132"},
      {{"http://xn--mnchen/", ""},
       "the label decodes to U+0BEE U+0BE9 U+0BE5 U+0BEA, and U+0BE5 is unassigned: we have no table of assigned "
       "code points"},
      // Node 20's URL drops the last segment of a non-special path after "..", but the path
      // state appends an empty segment when ".." ends the path, as it does for http.
      {{"sc://h/..", ""}, "the standard gives sc://h/ (pathname \"/\"), Node 20 gives sc://h"},
      {{"sc:/..", ""}, "the standard gives sc:/ (pathname \"/\"), Node 20 gives sc:"},
      {{"../..", "sc://h/a/b"}, "the standard gives sc://h/ (pathname \"/\"), Node 20 gives sc://h"},
      // Node 20's URL resolves any reference that holds a '#' against an opaque-path base;
      // only a reference that starts with '#' may be resolved against one.
      {{"x#f", "sc:opaque"}, "the standard fails, Node 20 gives sc:opaque/x#f"},
      // Node 20's URL keeps a first file segment that merely begins with a drive letter, but
      // only a segment that is exactly a drive letter ("C:") survives "..".
      {{"file:///C:x/../a", ""}, "the standard gives file:///a, Node 20 gives file:///C:x/a"},
      {{"file:///C:x/..", ""}, "the standard gives file:///, Node 20 gives file:///C:x/"},
  };
  return differences;
}

std::string describe(const Key& key) {
  return "\"" + key.first + "\"" + (key.second.empty() ? "" : " against \"" + key.second + "\"");
}

struct Outcome {
  bool ok = false;
  std::string href, host, port, pathname, search, hash;
  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
  if (!o.ok) return "failure";
  return "href=" + o.href + " host=" + o.host + " port=" + o.port + " pathname=" + o.pathname +
         " search=" + o.search + " hash=" + o.hash;
}

Outcome ours(const std::string& input, const std::string& base_text) {
  std::optional<Url> base;
  if (!base_text.empty()) {
    auto parsed = parse_url(base_text);
    if (!parsed) return {};
    base = std::move(*parsed);
  }
  const auto url = parse_url(input, base ? &*base : nullptr);
  if (!url) return {};
  return {true, url->href(), url->host(), url->port() ? std::to_string(*url->port()) : "",
          url->pathname(), url->search(), url->hash()};
}

TEST(UrlCorpus, AgreesWithNodesUrl) {
  const std::string node = "/usr/bin/node";
  if (!test::linux_program_exists(node)) GTEST_SKIP() << "no " << node << ": the cross-check needs Node's URL";
  const std::string data = std::string(MOLVANE_TEST_SOURCE_DIR) + "/release-core/tests/data/";
  const test::TempDir dir;
  ASSERT_EQ(test::run_linux_program(
                {node, data + "url_corpus.js", data + "url_corpus.json", dir.unix_path("node.json")}),
            0);
  const auto results = nlohmann::json::parse(test::read_file(dir.path("node.json")));
  ASSERT_TRUE(results.is_array());

  std::size_t agreeing = 0;
  std::ostringstream differences;
  for (const auto& result : results) {
    const Key key{result.at("input").get<std::string>(), result.value("base", std::string())};
    Outcome theirs;
    theirs.ok = result.at("ok").get<bool>();
    if (theirs.ok) {
      theirs = {true, result.at("href"), result.at("host"), result.at("port"),
                result.at("pathname"), result.at("search"), result.at("hash")};
    }
    const Outcome mine = ours(key.first, key.second);
    const auto expected = expected_differences().find(key);
    if (mine == theirs) {
      ++agreeing;
      EXPECT_EQ(expected, expected_differences().end()) << describe(key) << " is listed as a difference but agrees";
    } else if (expected != expected_differences().end()) {
      differences << "  " << describe(key) << ": " << expected->second << "\n";
    } else {
      ADD_FAILURE() << describe(key) << "\n  node: " << describe(theirs) << "\n  ours: " << describe(mine);
    }
  }
  std::cout << "URL corpus: " << agreeing << " of " << results.size() << " inputs agree with Node's URL; "
            << expected_differences().size() << " deliberate differences:\n" << differences.str();
  EXPECT_EQ(agreeing + expected_differences().size(), results.size());
}

}  // namespace
}  // namespace molvane
