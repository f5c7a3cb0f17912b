// How the verification command opens its two files on Windows, for the executable's
// verifier mode and the Windows build of the release tool alike.
#pragma once

#include <memory>
#include <string>

#include "molvane/byte_source.h"
#include "molvane/setup_error.h"

namespace molvane {

// The manifest: any file the path names; others may go on reading, replacing or deleting
// it while it is read.
[[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_verify_manifest(const std::wstring& path);

// The artefact: a plain file (no link, no directory, one hard link, else "安装文件类型无效");
// nobody may write to it while it is judged.
[[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_verify_artefact(const std::wstring& path);

}  // namespace molvane
