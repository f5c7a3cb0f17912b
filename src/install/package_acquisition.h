// Obtaining the verified installer package for a release: a cached package that still
// verifies, else one rebuilt from a signed delta against the installed client, else a full
// (resumed) download; every path ends with the package verification. The flow is portable:
// the cache directory's files come through CacheFiles (Win32 files in the program, memory
// in tests) and the network through an HttpTransport.
#pragma once

#include <memory>
#include <string_view>

#include "main/job_state.h"
#include "molvane/byte_source.h"
#include "molvane/http.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

// The working files of the cache directory, and the installer path beside them.
enum class CacheFile { Part, Delta, Rebuild, Installer };

// The files one acquisition works with. Every open refuses a directory, a link or a file
// with more than one hard link ("安装文件类型无效"); a missing file is NotFound.
class CacheFiles {
 public:
  virtual ~CacheFiles() = default;
  // Whether the file's metadata can be read (it exists).
  [[nodiscard]] virtual bool exists(CacheFile file) = 0;
  // The installer path: read only, others may only read it while it is open.
  [[nodiscard]] virtual Result<std::unique_ptr<RandomAccessFile>> open_installer() = 0;
  // "installer.part": read and write, opened with its content or created, not shared.
  [[nodiscard]] virtual Result<std::unique_ptr<WritableFile>> open_part() = 0;
  // "installer.tdelta" or "installer.rebuild": read and write, created new (fails when the
  // file exists), not shared.
  [[nodiscard]] virtual Result<std::unique_ptr<WritableFile>> create_new(CacheFile file) = 0;
  // The delta base (the installed client's main executable): read only, shared for reading.
  [[nodiscard]] virtual Result<std::unique_ptr<RandomAccessFile>> open_base() = 0;
  [[nodiscard]] virtual Status remove(CacheFile file) = 0;
  // Renames `file` to the installer path, replacing any file there.
  [[nodiscard]] virtual Status rename_to_installer(CacheFile file) = 0;
};

struct AcquisitionInputs {
  const ReleaseConfig& config;
  const VerifiedRelease& release;
  CacheFiles& files;
  bool has_base = false;  // a base executable was found (the update flow)
  HttpTransport& transport;
  JobStateStore& state;
};

// The open installer (read only, others limited to reading), verified against the release
// or against the release rebuilt from a delta's descriptor. The caller closes it after the
// payload installer has run. A delta failure falls back to the full download silently,
// unless it is Cancelled.
[[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> acquire_package(const AcquisitionInputs& inputs);

}  // namespace molvane
