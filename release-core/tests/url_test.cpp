#include "molvane/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/url_internal.h"

namespace molvane {
namespace {

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = parse_url(text, base);
  EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error().message);
  return url ? *url : *parse_url("invalid:");
}

// Each row: input, optional base, then what Node's URL reports for it.
struct Case {
  std::string_view input;
  std::string_view base;  // "" for none
  std::string_view href;
  std::string_view host;
  std::string_view pathname;
  std::string_view search;
  std::string_view hash;
};

TEST(UrlParse, SerialisesComponentsAsTheStandardDoes) {
  const Case kCases[] = {
      // What the release address check relies on.
      {"https://example.com:8443/v1/latest.json?channel=stable", "",
       "https://example.com:8443/v1/latest.json?channel=stable", "example.com:8443", "/v1/latest.json",
       "?channel=stable", ""},
      {"HTTPS://H/", "", "https://h/", "h", "/", "", ""},
      {"https://h:443/p", "", "https://h/p", "h", "/p", "", ""},
      {"https://h:80/p", "", "https://h:80/p", "h:80", "/p", "", ""},
      {"https://h/p#", "", "https://h/p#", "h", "/p", "", ""},
      {"https://user@h/", "", "https://user@h/", "h", "/", "", ""},
      {"https://:secret@h/", "", "https://:secret@h/", "h", "/", "", ""},
      {"https://h", "", "https://h/", "h", "/", "", ""},
      // Leading and trailing C0 controls and spaces, tabs and newlines inside.
      {" \t\x01https://h/a\nb\r\t ", "", "https://h/ab", "h", "/ab", "", ""},
      // Percent-encode sets: path, query, special query, fragment, user info.
      {"http://h/a b\"<>`{}|^?q \"'<>#f \"<>`", "",
       "http://h/a%20b%22%3C%3E%60%7B%7D|^?q%20%22%27%3C%3E#f%20%22%3C%3E%60", "h",
       "/a%20b%22%3C%3E%60%7B%7D|^", "?q%20%22%27%3C%3E", "#f%20%22%3C%3E%60"},
      {"sc://h/?q'", "", "sc://h/?q'", "h", "/", "?q'", ""},
      {"http://u s:p@ss;@h/", "", "http://u%20s:p%40ss%3B@h/", "h", "/", "", ""},
      {"http://h/\xc3\xbc", "", "http://h/%C3%BC", "h", "/%C3%BC", "", ""},
      // Bytes that are not UTF-8 read as U+FFFD, as in a JavaScript string.
      {"http://h/\xff?\xc3", "", "http://h/%EF%BF%BD?%EF%BF%BD", "h", "/%EF%BF%BD", "?%EF%BF%BD", ""},
      // Dot segments, also percent-encoded, and backslashes in special URLs.
      {"http://h/a/b/../c/./d", "", "http://h/a/c/d", "h", "/a/c/d", "", ""},
      {"http://h/a/%2e%2E/b/.%2e/c/%2e", "", "http://h/c/", "h", "/c/", "", ""},
      {"http://h\\a\\..\\b", "", "http://h/b", "h", "/b", "", ""},
      {"sc://h/a\\..\\b", "", "sc://h/a\\..\\b", "h", "/a\\..\\b", "", ""},
      // Hosts: lower case, IPv4 forms, IPv6 compression, international names.
      {"http://EXAMPLE.Com./", "", "http://example.com./", "example.com.", "/", "", ""},
      {"http://0x7f.1/", "", "http://127.0.0.1/", "127.0.0.1", "/", "", ""},
      {"http://0177.0.0.01/", "", "http://127.0.0.1/", "127.0.0.1", "/", "", ""},
      {"http://2130706433/", "", "http://127.0.0.1/", "127.0.0.1", "/", "", ""},
      {"http://1.2.3.4./", "", "http://1.2.3.4/", "1.2.3.4", "/", "", ""},
      {"http://[1:0:0:2:0:0:3:0]:8080/", "", "http://[1::2:0:0:3:0]:8080/", "[1::2:0:0:3:0]:8080", "/", "", ""},
      {"http://[0:0:0:0:0:FFFF:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", "/", "", ""},
      {"http://M\xc3\x9cNCHEN.de/", "", "http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de", "/", "", ""},
      {"http://%41.com/", "", "http://a.com/", "a.com", "/", "", ""},
      {"sc://EXAMPLE.com/", "", "sc://EXAMPLE.com/", "EXAMPLE.com", "/", "", ""},
      // Opaque paths and non-special URLs without a host.
      {"mailto:Someone@Example.com?subject=a b", "", "mailto:Someone@Example.com?subject=a%20b", "",
       "Someone@Example.com", "?subject=a%20b", ""},
      {"sc:/..//p", "", "sc:/.//p", "", "//p", "", ""},
      // File URLs and Windows drive letters.
      {"file:///C|/x/../../y", "", "file:///C:/y", "", "/C:/y", "", ""},
      {"file://localhost/x", "", "file:///x", "", "/x", "", ""},
      {"file://C:/x", "", "file:///C:/x", "", "/C:/x", "", ""},
      {"file:c:\\a\\b", "", "file:///c:/a/b", "", "/c:/a/b", "", ""},
      // Relative references against a base.
      {"d/e?x", "https://h/a/b/c?q#f", "https://h/a/b/d/e?x", "h", "/a/b/d/e", "?x", ""},
      {"../../../d", "https://h/a/b/c", "https://h/d", "h", "/d", "", ""},
      {"?y", "https://h/a/b?q#f", "https://h/a/b?y", "h", "/a/b", "?y", ""},
      {"#g", "https://h/a/b?q#f", "https://h/a/b?q#g", "h", "/a/b", "?q", "#g"},
      {"", "https://h/a/b?q#f", "https://h/a/b?q", "h", "/a/b", "?q", ""},
      {"//other:8443/x", "https://u:p@h/a", "https://other:8443/x", "other:8443", "/x", "", ""},
      {"https:x", "https://h/a/", "https://h/a/x", "h", "/a/x", "", ""},
      {"http:x", "https://h/a/", "http://x/", "x", "/", "", ""},
      {"#f", "sc:opaque?q", "sc:opaque?q#f", "", "opaque", "?q", "#f"},
      {"D:/x", "file:///C:/a/b", "d:/x", "", "/x", "", ""},  // "d" is a scheme
      {"/D:/x", "file:///C:/a/b", "file:///D:/x", "", "/D:/x", "", ""},
      {"/x", "file:///C:/a/b", "file:///C:/x", "", "/C:/x", "", ""},
      {"..", "file:///C:/a", "file:///C:/", "", "/C:/", "", ""},
  };
  for (const auto& c : kCases) {
    std::optional<Url> base;
    if (!c.base.empty()) base = must_parse(c.base);
    const Url url = must_parse(c.input, base ? &*base : nullptr);
    EXPECT_EQ(url.href(), c.href) << c.input;
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.pathname(), c.pathname) << c.input;
    EXPECT_EQ(url.search(), c.search) << c.input;
    EXPECT_EQ(url.hash(), c.hash) << c.input;
  }
}

TEST(UrlParse, ReportsEachComponentForTheAddressCheck) {
  const Url full = must_parse("HTTPS://User:Pa%73s@Example.COM:8443/p?q=1#");
  EXPECT_EQ(full.scheme(), "https");
  EXPECT_EQ(full.username(), "User");
  EXPECT_EQ(full.password(), "Pa%73s");
  EXPECT_TRUE(full.has_host());
  EXPECT_EQ(full.hostname(), "example.com");
  EXPECT_EQ(full.port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(full.query(), std::optional<std::string_view>("q=1"));
  EXPECT_EQ(full.fragment(), std::optional<std::string_view>(""));  // present, though hash() is ""
  EXPECT_EQ(full.hash(), "");

  const Url plain = must_parse("https://h:443/?");
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_EQ(plain.query(), std::optional<std::string_view>(""));
  EXPECT_EQ(plain.search(), "");
  EXPECT_EQ(plain.fragment(), std::nullopt);
  EXPECT_EQ(plain.username(), "");
  EXPECT_EQ(plain.password(), "");

  EXPECT_EQ(must_parse("https://[::1]/").hostname(), "[::1]");
  EXPECT_TRUE(must_parse("file:///x").has_host());
  EXPECT_EQ(must_parse("file:///x").hostname(), "");
  EXPECT_FALSE(must_parse("sc:/x").has_host());
  EXPECT_FALSE(must_parse("mailto:a@b").has_host());
}

TEST(UrlParse, FailsWithTheParsersReason) {
  struct Failure { std::string_view input; std::string_view base; std::string_view message; };
  const Failure kCases[] = {
      {"/v1/latest.json", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
      {"x", "sc:opaque", "relative URL against a base with an opaque path"},
      {"https://h:65536/", "", "invalid port number"},
      {"https://h:8x/", "", "invalid port number"},
      {"https://", "", "empty host"},
      {"https://user@/", "", "empty host"},
      {"https://:443/", "", "empty host"},
      {"http://256.0.0.1/", "", "invalid IPv4 address"},
      {"http://1.2.3.09/", "", "invalid IPv4 address"},
      {"http://foo.0x/", "", "invalid IPv4 address"},
      {"http://4294967296/", "", "invalid IPv4 address"},
      {"http://[1::2::3]/", "", "invalid IPv6 address"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "", "invalid IPv6 address"},
      {"http://a b/", "", "invalid domain character"},
      {"http://a%25b/", "", "invalid domain character"},
      {"http://a^b/", "", "invalid domain character"},
      {"sc://a b/", "", "invalid host character"},
      {"sc://h\\a/", "", "invalid host character"},
      {"http://\xc3\x28/", "", "invalid international domain name"},
      {"http://a\xc2\xa0" "b/", "", "invalid international domain name"},
      {"http://xn--a/", "", "invalid international domain name"},
      {"http://\xc2\xad/", "", "empty host"},
  };
  for (const auto& c : kCases) {
    std::optional<Url> base;
    if (!c.base.empty()) base = must_parse(c.base);
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error().kind, ErrorKind::InvalidData) << c.input;
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
}

TEST(UrlQueryPair, AppendsFormEncodedPairs) {
  struct Append { std::string_view url; std::string_view name; std::string_view value; std::string_view href; };
  const Append kCases[] = {
      {"https://h/v1/updates/artifacts/abc", "delta_from", "0123abcdef",
       "https://h/v1/updates/artifacts/abc?delta_from=0123abcdef"},
      {"https://h/a?x=1", "delta_from", "d", "https://h/a?x=1&delta_from=d"},
      {"https://h/a?", "k", "v", "https://h/a?k=v"},
      {"https://h/a?x=1#frag", "k", "v", "https://h/a?x=1&k=v#frag"},
      {"https://h/a", "a b", "c+d&e=f", "https://h/a?a+b=c%2Bd%26e%3Df"},
      {"https://h/a", "*-._~!'()", "\xc3\xbc/?#%", "https://h/a?*-._%7E%21%27%28%29=%C3%BC%2F%3F%23%25"},
      {"https://h/a", "", "", "https://h/a?="},
  };
  for (const auto& c : kCases) {
    Url url = must_parse(c.url);
    url.append_query_pair(c.name, c.value);
    EXPECT_EQ(url.href(), c.href) << c.url;
    // The result reads back as the same URL.
    EXPECT_EQ(must_parse(url.href()).href(), c.href);
  }
}

TEST(UrlPunycode, EncodesAndDecodesTheRfc3492Samples) {
  struct Sample { std::u32string_view text; std::string_view encoded; };
  const Sample kSamples[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"m\u00FCnchen", "mnchen-3ya"},
      {U"\U0001F600", "e28h"},
  };
  for (const auto& s : kSamples) {
    EXPECT_EQ(url_detail::punycode_encode(s.text), std::optional<std::string>(s.encoded));
    EXPECT_EQ(url_detail::punycode_decode(s.encoded), std::optional<std::u32string>(s.text)) << s.encoded;
  }
  EXPECT_EQ(url_detail::punycode_decode("99999999999"), std::nullopt);  // overflow
  EXPECT_EQ(url_detail::punycode_decode("a!"), std::nullopt);
}

}  // namespace
}  // namespace molvane
