/*
 * Produces an open, verified installer by one of two routes. When a base exists and nothing is
 * cached, a delta is downloaded, proved, applied and the result verified; otherwise, or when that
 * fails, a cached or freshly downloaded package is used. Both routes write to a working file,
 * close it, rename it to the installer path and verify it through the handle that is then
 * returned. Progress goes to the job state along the way, and a refused publication ends the
 * acquisition.
 */
#include "install/package_acquisition.h"

#include <optional>

#include "install/package_download.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/package_verify.h"

namespace molvane {
namespace {

using InstallerFile = std::unique_ptr<RandomAccessFile>;

// The rebuilt bytes go straight into the rebuild file; the flow flushes that file to disk
// itself before verifying it.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(WritableFile& file) : file_(file) {}
  Status write(std::span<const std::uint8_t> bytes) override { return file_.write_all(bytes); }
  Status flush() override { return {}; }

 private:
  WritableFile& file_;
};

// The results are dropped because a file may well be absent: after a successful rebuild, for
// example, the rebuild file has already been renamed.
void remove_delta_files(CacheFiles& files) {
  (void)files.remove(CacheFile::Delta);
  (void)files.remove(CacheFile::Rebuild);
}

// The size and digest must both be present because rebuild_from_delta dereferences them without a
// check. A part or installer file rules the delta out, as cached_or_downloaded can resume the one
// or reuse the other.
bool delta_possible(const AcquisitionInputs& in) {
  return in.has_base && in.release.package_size && in.release.package_digest && !in.files.exists(CacheFile::Part) &&
         !in.files.exists(CacheFile::Installer);
}

// Delta path steps 2 to 13; whatever it opened is closed when it returns.
Result<InstallerFile> rebuild_from_delta(const AcquisitionInputs& in) {
  auto base = in.files.open_base();
  if (!base) return std::unexpected(std::move(base.error()));
  // The length is read before the next step, which takes the base file away by move.
  auto base_length = (*base)->length();
  if (!base_length) return std::unexpected(std::move(base_length.error()));
  auto identity = compute_base_identity(std::move(*base), *base_length);
  if (!identity) return std::unexpected(std::move(identity.error()));

  auto delta = in.files.create_new(CacheFile::Delta);
  if (!delta) return std::unexpected(std::move(delta.error()));
  JobStateProgress progress(in.state);
  // Passing the identity is what selects the delta artifact; cached_or_downloaded passes null for
  // the full package.
  if (auto got = download_package(in.config, in.release, &*identity, **delta, in.transport, progress); !got)
    return std::unexpected(std::move(got.error()));
  if (auto shown = in.state.publish_state(job::Verifying{}); !shown) return std::unexpected(std::move(shown.error()));
  // The proof is checked before any delta byte is applied, and it yields the payload length that
  // apply_delta needs.
  auto payload_length = verify_delta_proof(in.config, in.release, **delta);
  if (!payload_length) return std::unexpected(std::move(payload_length.error()));

  auto rebuild = in.files.create_new(CacheFile::Rebuild);
  if (!rebuild) return std::unexpected(std::move(rebuild.error()));
  // The lambda bounds the life of the writer and its sink: both refer to the rebuild file and are
  // gone before it is flushed, rewound and closed below. Its result is the release the rebuilt
  // bytes must match, derived from the delta's descriptor.
  Result<VerifiedRelease> rebuilt = [&]() -> Result<VerifiedRelease> {
    FileSink sink(**rebuild);
    BufferedByteSink writer(sink);
    auto descriptor = apply_delta(std::move(*identity), std::move(*delta), *payload_length, *in.release.package_digest,
                                  *in.release.package_size, writer);
    (void)writer.flush();  // a last flush as the writer goes; apply_delta has flushed already
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    return release_for_package(in.config, in.release, *descriptor);
  }();
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));

  if (auto flushed = (*rebuild)->flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  // Writing moved the file position, so it goes back to the start before the bytes are read for
  // verification.
  if (auto rewound = (*rebuild)->seek(0); !rewound) return std::unexpected(std::move(rewound.error()));
  if (auto verified = verify_open_package(in.config, *rebuilt, **rebuild); !verified)
    return std::unexpected(std::move(verified.error()));
  // The rebuild file is open without sharing, so it must be closed before the rename.
  rebuild->reset();
  if (auto renamed = in.files.rename_to_installer(CacheFile::Rebuild); !renamed)
    return std::unexpected(std::move(renamed.error()));

  auto installer = in.files.open_installer();
  if (!installer) return std::unexpected(std::move(installer.error()));
  // No handle held the file between the close and this open, so the check is repeated on the
  // handle that is returned. If it fails, the file stays at the installer path; the full route
  // then finds it there and checks it against `in.release`.
  if (auto verified = verify_open_package(in.config, *rebuilt, **installer); !verified)
    return std::unexpected(std::move(verified.error()));
  return std::move(*installer);
}

// The full path: a cached installer that verifies, else a (resumed) download; one fresh
// download when a resumed one fails verification.
Result<InstallerFile> cached_or_downloaded(const AcquisitionInputs& in) {
  // At most two downloads happen. If a resumed first one fails verification, its file is removed;
  // the part file was already renamed away, so the second turn finds neither and starts from an
  // empty part. A first download that was not resumed fails at once, since repeating it would not
  // drop any old bytes.
  bool first_attempt = true;
  while (true) {
    auto cached = in.files.open_installer();
    if (cached) {
      if (auto shown = in.state.publish_state(job::Verifying{}); !shown)
        return std::unexpected(std::move(shown.error()));
      if (verify_open_package(in.config, in.release, **cached)) return std::move(*cached);
      // The handle is closed before the removal. The part file goes too, so that the download
      // below does not resume from leftovers; its absence is fine, any other failure ends the
      // acquisition.
      cached->reset();
      if (auto removed = in.files.remove(CacheFile::Installer); !removed)
        return std::unexpected(std::move(removed.error()));
      if (auto removed = in.files.remove(CacheFile::Part); !removed && removed.error().kind != ErrorKind::NotFound)
        return std::unexpected(std::move(removed.error()));
    } else if (cached.error().kind != ErrorKind::NotFound) {
      // Only a missing installer leads on to the download; a refused file type, for instance, is
      // reported.
      return std::unexpected(std::move(cached.error()));
    }

    // The flag outlives the inner block, whose end closes the unshared part file so that it can be
    // renamed.
    bool resumed = false;
    {
      auto part = in.files.open_part();
      if (!part) return std::unexpected(std::move(part.error()));
      JobStateProgress progress(in.state);
      auto got = download_package(in.config, in.release, nullptr, **part, in.transport, progress);
      if (!got) return std::unexpected(std::move(got.error()));  // the part file stays for the next attempt
      resumed = got->resumed;
    }
    if (auto renamed = in.files.rename_to_installer(CacheFile::Part); !renamed)
      return std::unexpected(std::move(renamed.error()));

    auto installer = in.files.open_installer();
    if (!installer) return std::unexpected(std::move(installer.error()));
    if (auto shown = in.state.publish_state(job::Verifying{}); !shown) return std::unexpected(std::move(shown.error()));
    auto verified = verify_open_package(in.config, in.release, **installer);
    if (verified) return std::move(*installer);
    installer->reset();
    if (auto removed = in.files.remove(CacheFile::Installer); !removed)
      return std::unexpected(std::move(removed.error()));
    if (!(first_attempt && resumed)) return std::unexpected(std::move(verified.error()));
    first_attempt = false;
  }
}

}  // namespace

// The first removal is needed because create_new fails on an existing file; the second clears what
// a failed attempt left behind. Of the delta errors only Cancelled reaches the caller. After any
// other, the state goes back to Connecting before the full route starts.
Result<InstallerFile> acquire_package(const AcquisitionInputs& inputs) {
  if (delta_possible(inputs)) {
    remove_delta_files(inputs.files);
    auto rebuilt = rebuild_from_delta(inputs);
    remove_delta_files(inputs.files);
    if (rebuilt) return rebuilt;
    if (rebuilt.error().kind == ErrorKind::Cancelled) return rebuilt;
    // A delta that cannot be used is never shown: the full package takes its place.
    if (auto shown = inputs.state.publish_state(job::Connecting{}); !shown)
      return std::unexpected(std::move(shown.error()));
  }
  return cached_or_downloaded(inputs);
}

}  // namespace molvane
