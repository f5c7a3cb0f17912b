// What a refusal quoted from the setup program means for a publisher, in English: the
// program's own texts (Chinese, some from the signature library) stay as they are, and the
// tool adds a line that says what to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace molvane::release_tool {

// What the refused message was about: one message can have different causes. "The
// signature verification failed" over a package means the file is not the one signed;
// over a delta it means the delta's proof no longer matches the release.
enum class RefusalSubject { Manifest, Package, Delta };

// The explanation of the setup program's message, when the tool knows one.
[[nodiscard]] std::optional<std::string> refusal_hint(std::string_view setup_message,
                                                      RefusalSubject subject = RefusalSubject::Package);

// Why a package signature's trusted comment fails the release check (安装包签名与发布版本不一致):
// which field, "version:" or "file:", is missing, given twice or carries another value, and
// what was found; then the minisign command that signs it right. Empty when both fields pass.
[[nodiscard]] std::string trusted_comment_hint(std::string_view trusted_comment, std::string_view version,
                                               std::string_view file_name);

// trusted_comment_hint for a refusal of the package signature's trusted comment, given the
// signature text as the manifest carries it (base64) and the release's version text; none
// for any other refusal, or when those texts do not decode.
[[nodiscard]] std::optional<std::string> comment_refusal_hint(std::string_view setup_message,
                                                              std::string_view signature_base64,
                                                              std::string_view version_text,
                                                              std::string_view product_name);

}  // namespace molvane::release_tool
