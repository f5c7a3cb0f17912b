// The names of the remotes upload and fetch are given: a credential in one is refused by the
// option's name, never shown; options that hold none, quoted values and local folders pass;
// the kept remote must not overlap the served one.
#include "release/remote_names.h"

#include <gtest/gtest.h>

#include <string>

namespace molvane::release_tool {
namespace {

TEST(RemoteNames, ACredentialInTheNameIsRefusedByItsOptionAlone) {
  struct Case { std::string_view remote; std::string_view refused_option; };
  const Case kCases[] = {
      {"release:bucket/prefix", ""},
      {":s3,provider=AWS,env_auth=true,region=eu-central-1:bucket", ""},
      {"release,region=eu-west-1:bucket", ""},
      {"/srv/molvane/public", ""},
      {"./site:with-colon", ""},  // a folder: a slash before any colon
      {":webdav,url='https://dav.example.com/a,b':", ""},
      {":s3,provider=Other,secret_access_key=Hidden-1:bucket", "secret_access_key"},
      {"release,session-token=Hidden-2:bucket", "session_token"},
      {":sftp,host=h,pass=Hidden-3:", "pass"},
      {":azureblob,account=a,key=Hidden-4:c", "key"},
      {":azureblob,sas_url='https://a.example.com/c?sig=Hidden-5':", "sas_url"},
      {":drive,token='{\"access_token\":\"Hidden-6\"}':", "token"},
      {":webdav,url='https://publisher:Hidden-7@dav.example.com/':", "url"},
      {":webdav,url=\"https://dav.example.com/\",bearer_token=Hidden-8:", "bearer_token"},
      {":webdav,url='https://dav.example.com/',pass=Hidden-9:", "pass"},  // after a quoted colon
  };
  for (const auto& c : kCases) {
    const auto checked = check_remote_holds_no_secret(c.remote);
    if (c.refused_option.empty()) {
      EXPECT_TRUE(checked) << c.remote << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.remote;
    const std::string& message = checked.error().message;
    EXPECT_NE(message.find("option " + std::string(c.refused_option) + " "), std::string::npos) << message;
    EXPECT_EQ(message.find("Hidden"), std::string::npos) << message;
  }
}

TEST(RemoteNames, TheKeptRemoteLiesApartFromTheServedOne) {
  struct Case { std::string_view served, kept; bool apart; };
  const Case kCases[] = {
      {"release:site", "release:kept", true},
      {"release:site", "release:site-kept", true},  // a sibling that shares a prefix
      {"release:site", "other:site", true},
      {"release:site", "release:site", false},
      {"release:site/", "release:site", false},
      {"release:site", "release:site/private", false},
      {"release:site/v1", "release:site", false},
      {"release:", "release:kept", false},  // the whole remote is served
  };
  for (const auto& c : kCases)
    EXPECT_EQ(check_remotes_apart(c.served, c.kept).has_value(), c.apart) << c.served << " and " << c.kept;
  EXPECT_FALSE(check_remote_names("", std::nullopt));
  EXPECT_FALSE(check_remote_names("release:site", std::string()));
  EXPECT_TRUE(check_remote_names("release:site", std::string("release:kept")));
}

}  // namespace
}  // namespace molvane::release_tool
