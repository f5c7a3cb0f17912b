#include "release/refusal_hints.h"

#include <utility>

#include "client_floor.h"

namespace molvane::release_tool {
namespace {

constexpr std::pair<std::string_view, std::string_view> kHints[] = {
    {"安装包摘要不符", "the package's SHA-256 does not match the manifest: rebuild the manifest from this file"},
    {"安装包大小无效", "the package's size is not the one the manifest gives: rebuild the manifest from this file"},
    {"安装包超过预期大小", "the package grew while it was read: rebuild the manifest once it is complete"},
    {"安装包签名与发布版本不一致",
     "the signature's trusted comment names another version or file name: sign again with "
     "-t \"version:VERSION<TAB>file:MOLVANE 2.0_VERSION_x64-setup.exe\""},
    {"发布地址无效", "the address must be https with a host and carry no user name, password or fragment"},
    {"安装文件类型无效", "the file is a link, a folder or has a second hard link: give the plain file itself"},
    {"The signature verification failed", "the file is not the one that was signed: sign this file again"},
    {"The signature was created with a different key than the one provided",
     "sign with the secret key whose public half --public-key names"},
    {"invalid delta proof scope", "sign the proof with -t \"file:MOLVANE-DELTA.txt\""},
    {"missing signed delta proof", "append the signed proof with molvane-release delta-artifact"},
    {"invalid delta size", "the artefact must be 116 bytes to 512 MiB and at most nine tenths of the package"},
};

constexpr std::string_view kWithdrawnMessage = "该安装包已停用，请获取最新客户端";

}  // namespace

std::optional<std::string> refusal_hint(std::string_view setup_message) {
  if (setup_message == kWithdrawnMessage)
    return "the version is below the client floor " + std::string(CLIENT_FLOOR) +
           ", or is not a plain client version (three numbers): the setup program withdraws such releases; "
           "publish a version at or above the floor";
  for (const auto& [message, hint] : kHints)
    if (message == setup_message) return std::string(hint);
  return std::nullopt;
}

}  // namespace molvane::release_tool
