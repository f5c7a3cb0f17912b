// publish: one release in one command. Copies the installer into the tree under its release
// file name, has minisign sign it, writes the manifest, makes a signed delta from each kept
// client, checks everything as the setup program would, then puts it in place with the
// manifest last, so the served tree always describes one whole release.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/commands.h"
#include "release/verify_support.h"

#ifndef _WIN32
#include "molvane/built_in_names.h"
#include "molvane/delta.h"
#include "molvane/semver.h"
#include "molvane/utf.h"
#include "release/minisign_runner.h"
#include "release/publish_files.h"
#include "release/publish_tree.h"
#include "release/publish_verify.h"
#include "release/refusal_hints.h"
#endif

namespace molvane::release_tool {
namespace {

// The text repeats facts held elsewhere in the code: the default of 3 for --keep, the two layouts,
// the order of the steps and the 192 MiB-free account of the deltas. A change in run_publish or
// commit_release needs the matching change here.
constexpr char kUsage[] =
    "usage: molvane-release publish --tree DIR --version VERSION --package INSTALLER --client CLIENT_MAIN\n"
    "                               --secret-key release.key --public-key release.pub\n"
    "                               --base-url https://HOST[/PREFIX] [--keep N] [--layout files|artifacts]\n"
    "                               [--min-client VERSION] [--notes TEXT]\n"
    "\n"
    "Publishes one release into the tree DIR. DIR/public is what the server serves at the base\n"
    "address; DIR/private is never uploaded: it keeps the last N clients as delta bases.\n"
    "\n"
    "  1. copies INSTALLER to public/releases/SHA256/MOLVANE 2.0_VERSION_x64-setup.exe (with\n"
    "     --layout artifacts: public/v1/updates/artifacts/SHA256/...), SHA256 being its digest;\n"
    "  2. signs it with 'minisign -S -s release.key' and the trusted comment\n"
    "     version:VERSION<TAB>file:MOLVANE 2.0_VERSION_x64-setup.exe (minisign asks for the key's\n"
    "     password when it has one: once here, once for all the proofs; without a terminal such\n"
    "     a key is refused before anything is signed);\n"
    "  3. writes the manifest, as 'molvane-release manifest' does;\n"
    "  4. from each of the N newest kept clients older than VERSION (default N 3), makes the\n"
    "     delta, has minisign sign the proofs (file:MOLVANE-DELTA.txt) and writes each artefact\n"
    "     beside the package as SHA256.BASE_SHA256.tdelta. The setup program asks for it there\n"
    "     (the package address with its last segment replaced), or, for a package below\n"
    "     /v1/updates/artifacts/, at the package address with ?delta_from=BASE_SHA256, which the\n"
    "     server maps to that file. BASE_SHA256 is the digest of the installed client's main\n"
    "     executable: CLIENT_MAIN of that earlier release;\n"
    "  5. checks the package and every delta exactly as the setup program would (the proof, and\n"
    "     the package rebuilt from each base), keeps CLIENT_MAIN as private/clients/VERSION.exe,\n"
    "     and renames the manifest into public/v1/updates/desktop/stable/latest.json last;\n"
    "  6. keeps the previous release's folder (a cache may still serve its manifest) without\n"
    "     deltas from bases no longer kept, removes older release folders and clients.\n"
    "\n"
    "Versions only go up: a VERSION below the published one, or the published one with another\n"
    "package or client, is refused (to pull a bad release, publish a higher version). The same\n"
    "VERSION, package and client again is a retry: it completes what an unfinished publish left\n"
    "and says so. INSTALLER must be a Windows x64 executable; --min-client at most VERSION.\n"
    "\n"
    "It prints one line per file written or removed, then what to upload in which order. A\n"
    "refusal (the setup program's message, then what it means) changes nothing in DIR: the\n"
    "release is put together in DIR/private/staging-* and moved into place at the end; a\n"
    "second publish into DIR meanwhile is refused (the first holds an flock on DIR).\n"
    "--keep 0 makes no deltas and keeps no client. Linux only (it runs minisign).\n"
    "\n"
    "Exit status: 0 published, 1 refused or failed (the tree as it was), 2 usage error.\n";

#ifdef _WIN32
// Has the signature of the Linux function, so command_publish calls one name on both platforms.
// The arguments are already parsed when this runs, and the tree is not touched.
int run_publish(ParsedArguments&) {
  print_error("publish is part of the Linux build (it runs minisign)");
  return 2;
}
#else

// The most --keep accepts. Each kept client older than the release costs a delta run, a rebuild
// check and one more file beside the package at every publish, so the bound also limits how long a
// publish takes.
constexpr std::size_t kMaxKeep = 16;

// Returns the exit code, so a caller can print and leave in one statement: `return
// usage_error(...)`.
int usage_error(const std::string& message) {
  print_error("publish: " + message + " (try --help)");
  return 2;
}

// package_size only feeds the hint; callers that refuse for a reason unrelated to the size leave
// it at 0.
int publish_refusal(std::string_view what, const SetupError& error, std::uint64_t package_size = 0) {
  return refuse(what, error, RefusalSubject::Package, publish_hint(error, package_size));
}

// Escapes spaces and nothing else: "MOLVANE 2.0_1.4.0_x64-setup.exe" becomes
// "MOLVANE%202.0_1.4.0_x64-setup.exe". It is meant for paths built here from a fixed root, a hex
// digest and the package file name; a character such as '?' or '%' would pass through unchanged.
std::string url_path_text(std::string text) {
  std::string out;
  for (const char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// One line of the final report. Lines are collected while the release is staged but printed only
// after the commit, so a refusal prints none of them; at that point the verb may still change to
// "present".
struct Written {
  std::string verb;
  fs::path path;  // relative to the tree
  std::string detail;
};

// What the published release says about this one: refused when it would take the tree
// backwards or give a published version other bits; a retry of the same release otherwise.
Result<bool> check_release_order(const PublishedRelease& published, const std::string& version,
                                 const std::string& package_digest) {
  // False stands for an ordinary publish: no version is live yet, or the new one is above it. True
  // stands for a retry. run_publish uses the difference for its messages only; the steps it runs
  // are the same.
  if (!published.version) return false;
  const auto live = parse_semantic_version(*published.version);
  const auto next = parse_semantic_version(version);
  // Parsed versions are compared, not their texts, so 1.10.0 is above 1.9.0 although it sorts
  // before it as a string.
  if (!live || !next || *next > *live) return false;
  if (*next < *live)
    return std::unexpected(make_error(
        ErrorKind::InvalidData, "version " + version + " is not above the published version " + *published.version +
                                    ": a release never goes back (clients of " + *published.version +
                                    " would not take it); to pull a bad release, publish a higher version"));
  // The versions are equal here, so the digest decides. A manifest that names the version without
  // a usable digest holds nullopt, which equals no string: that is refused too, with "unknown" in
  // the message.
  if (published.package_digest != package_digest)
    return std::unexpected(make_error(
        ErrorKind::InvalidData, "version " + version + " is published with another package (SHA-256 " +
                                    published.package_digest.value_or("unknown") +
                                    "): clients that have it would never get this one; publish it as a higher "
                                    "version"));
  return true;
}

// Works in three stretches: checks that need neither lock nor signature, then building the whole
// release in a staging folder under the tree's lock, then commit and pruning. Nothing is written
// to public/ before commit_release, so each return ahead of it leaves the served files alone, and
// the Staging destructor clears the work done so far.
int run_publish(ParsedArguments& parsed) {
  auto& options = parsed.options;
  std::size_t keep = 3;
  if (options.contains("--keep")) {
    const std::string& text = options["--keep"];
    // The length and digit tests come first so that std::stoul sees one or two digits and cannot
    // throw. "16" passes, "17" is above the maximum, and "016" is refused for its three
    // characters.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > kMaxKeep)
      return usage_error("--keep takes a number from 0 to " + std::to_string(kMaxKeep));
    keep = std::stoul(text);
  }
  PublishLayout layout = PublishLayout::Files;
  if (options.contains("--layout")) {
    if (options["--layout"] == "artifacts") layout = PublishLayout::Artifacts;
    else if (options["--layout"] != "files") return usage_error("--layout is files or artifacts");
  }
  // These texts are handed to the manifest command below. Checking them here names the offending
  // option and stops before a folder is made or a password asked for.
  for (const char* text : {"--version", "--base-url", "--min-client", "--notes"}) {
    if (const auto it = options.find(text); it != options.end()) {
      if (auto utf8 = check_utf8(it->second); !utf8) return fail(std::string(text) + ": " + utf8.error().message);
    }
  }
  std::string base_url = options["--base-url"];
  while (base_url.ends_with('/')) base_url.pop_back();
  // The tree's paths are appended to it.
  if (base_url.find('?') != std::string::npos) return usage_error("--base-url takes no query");
  const std::string& version = options["--version"];
  const std::string& package = options["--package"];
  const std::string& client = options["--client"];
  const std::string& public_key = options["--public-key"];
  const std::string& secret_key = options["--secret-key"];
  // nullopt means the option was not given, which the checks below can tell apart from an empty
  // text.
  const std::optional<std::string> min_client =
      options.contains("--min-client") ? std::optional(options["--min-client"]) : std::nullopt;
  const PublishTree tree{utf8_path(options["--tree"])};

  // What the setup program would refuse without a signature, before minisign asks anything.
  auto config = release_config_from_key_file(public_key, base_url);
  if (!config) return publish_refusal("base address or public key " + public_key, config.error());
  std::error_code code;
  // Read once and used for the limits, the hints and the percentages in the report. The overload
  // with an error code reports a missing file as a plain failure instead of an exception.
  const std::uint64_t package_size = fs::file_size(utf8_path(package), code);
  if (code) return fail(package + ": " + code.message());
  if (auto checked = precheck_release(version, min_client, package_size); !checked)
    return publish_refusal("release", checked.error(), package_size);
  if (auto ordered = check_min_client_order(version, min_client); !ordered) return fail(ordered.error().message);
  if (auto executable = check_windows_x64_executable(utf8_path(package)); !executable)
    return fail(executable.error().message);
  const auto parsed_version = parse_semantic_version(version);
  // With --keep 0 the client file is never opened, so it is not checked either, although --client
  // stays a required option.
  if (keep > 0) {
    const std::uint64_t client_size = fs::file_size(utf8_path(client), code);
    if (code) return fail(client + ": " + code.message());
    if (client_size == 0 || client_size > kMaxDeltaBaseSize)
      return fail(client + ": a delta base is 1 byte to 512 MiB; the setup program could not use it");
  }
  // Comes ahead of hashing and staging, so a key whose password nobody can type ends the run
  // before anything is written.
  if (auto askable = check_password_can_be_asked(secret_key); !askable) return fail(askable.error().message);
  auto package_digest = file_digest_text(utf8_path(package));
  if (!package_digest) return fail(package_digest.error().message);

  const std::string file_name = expected_package_file_name(kProductName, *parsed_version);
  // The folder is named by the package's content, so another package gets another path and an
  // address once served keeps its bytes. This relative path is used three times: in the address,
  // below the staging folder and below public/.
  const fs::path folder = package_folder(layout, *package_digest);
  // Only the path is escaped; base_url goes in as the user gave it, since it is already an
  // address.
  const std::string package_url = base_url + "/" + url_path_text(folder.generic_string() + "/" + file_name);

  // Takes the tree's lock and holds it until this function returns. The live manifest is read
  // after this line on purpose: read earlier, it could be replaced by another publish before the
  // version check had any effect.
  auto staging = Staging::open(tree);
  if (!staging) return fail(staging.error().message);
  auto published_read = published_release(tree);
  if (!published_read) return fail(published_read.error().message);
  const PublishedRelease& published = *published_read;
  // Compares canonical texts, the form in which published_release also reports the live version.
  auto retry = check_release_order(published, canonical_text(*parsed_version), *package_digest);
  if (!retry) return fail(retry.error().message);
  // A manifest gone or garbage while releases are there: the previous release is found by name.
  if (!published.version && release_folders_exist(tree))
    print_error("publish: warning: " + (fs::path("public") / kPublishedManifest).string() +
                (published.manifest_present ? " cannot be read" : " is missing") +
                " although release folders exist; the previous release is taken from their file names");
  // commit_release makes the same comparison again. Doing it here as well refuses before minisign
  // asks for a password and before any delta is computed, and can say whether the file belongs to
  // a live release or to an unfinished one.
  if (keep > 0) {
    if (const fs::path kept = tree.clients() / (version + ".exe"); fs::exists(kept, code) &&
                                                                   !same_file_bytes(utf8_path(client), kept))
      return fail("private/clients/" + version + ".exe is kept with other bytes than " + client +
                  (*retry ? ": it is the delta base of the clients users have, so it is never replaced; publish the "
                            "new client as a higher version"
                          : ": it is left from a publish of " + version +
                                " that did not finish (the manifest does not name it); remove that file if this "
                                "version is to have other bits"));
  }
  // Runs after the refusals above, so a refused publish leaves these folders alone. The lock is
  // what makes the removal right: while it is held, no running publish can own another staging
  // folder.
  auto stale = staging->remove_stale(tree);
  if (!stale) return fail(stale.error().message);
  auto clients = kept_clients(tree);
  if (!clients) return fail(clients.error().message);
  // Repeats the served path below the staging folder, so the commit can move the finished folder
  // into public/ with one rename.
  const fs::path staged_folder = staging->path() / "public" / folder;
  fs::create_directories(staged_folder, code);
  if (code) return fail(staged_folder.string() + ": " + code.message());
  const fs::path staged_package = staged_folder / file_name;
  // minisign chooses this name itself, the signed file's name with .minisig added. It is not
  // passed to it, so the two have to agree.
  const fs::path staged_signature = staged_folder / (file_name + ".minisig");
  const fs::path staged_manifest = staging->path() / "latest.json";
  // From here on the staged copy is what gets signed, verified and used for the deltas, so what is
  // checked is the very file that will be served.
  if (auto copied = copy_file_synced(utf8_path(package), staged_package); !copied) return fail(copied.error().message);
  if (auto signed_package = sign_with_minisign(secret_key, {staged_package}, package_trusted_comment(version, file_name));
      !signed_package)
    return fail(signed_package.error().message);

  // The manifest command reads the staged files but is given the final address, since that is what
  // clients will see. Its output goes to the staging folder; the live manifest stays in place
  // until the commit.
  Arguments manifest_args = {"--version",   version,     "--url",        package_url,
                             "--package",   staged_package.string(), "--signature", staged_signature.string(),
                             "--public-key", public_key, "--base-url", base_url,
                             "--output",    staged_manifest.string()};
  for (const char* optional : {"--min-client", "--notes"})
    if (options.contains(optional)) manifest_args.insert(manifest_args.end(), {optional, options[optional]});
  // The command's exit code is passed on as it is, with no message added here.
  if (const int made = command_manifest(manifest_args); made != 0) return made;
  // Reads back the manifest just written instead of reusing the values above, so the checks that
  // follow work on what clients would receive.
  auto release = read_staged_manifest(*config, staged_manifest);
  if (!release) return publish_refusal("manifest", release.error());
  // Done before the deltas, so a package that fails the check costs no delta work and no second
  // minisign run.
  if (auto verified = verify_staged_package(*config, staged_manifest, staged_package); !verified)
    return publish_refusal("package", verified.error());

  std::vector<Written> written;
  // Relative to the tree, like the paths commit_release returns. The report loop below matches the
  // two by equality, so both must be spelled the same way.
  const fs::path served_folder = fs::path("public") / folder;
  written.push_back({"written", served_folder / file_name, std::to_string(package_size) + " bytes"});
  written.push_back({"written", served_folder / (file_name + ".minisig"), "its signature"});

  // The deltas from the newest kept clients older than this release; their proofs are
  // signed in one minisign run.
  struct Delta {
    // Points into *clients, which must not be changed or sorted while deltas are in use.
    const KeptClient* base;
    // An empty proof marks a base from which no delta could be made; the loops below skip it.
    fs::path container, proof;
  };
  std::vector<Delta> deltas;
  const bool above_delta_limit = package_size > kMaxDeltaOutputSize;
  if (keep > 0 && above_delta_limit)
    print_error("publish: the package is above 192 MiB, the most a delta can rebuild: no delta is made and every "
                "client downloads the whole package");
  // kept_clients sorts newest first, so the bases taken are the newest ones. With 1.1.0, 1.2.0,
  // 1.3.0 and 1.3.1 kept, --keep 3 and version 1.4.0, the bases are 1.3.1, 1.3.0 and 1.2.0.
  for (const KeptClient& base : *clients) {
    if (deltas.size() == keep || above_delta_limit) break;
    // On a retry the release's own client is already among the kept ones; it is skipped here, as
    // is any later version, and does not use up one of the places.
    if (auto base_version = parse_semantic_version(base.version_text); !base_version || *base_version >= *parsed_version)
      continue;
    Delta delta{&base, staging->path() / ("delta-" + base.version_text),
                staging->path() / ("proof-" + base.version_text + ".txt")};
    // A base that yields no delta is not fatal, because its clients can still take the whole
    // package. The signature and the proof stay in separate files here; they are joined to the
    // delta after the proofs are signed.
    if (command_delta({"--base", base.path.string(), "--package", staged_package.string(), "--signature",
                       staged_signature.string(), "--output", delta.container.string(), "--proof",
                       delta.proof.string()}) != 0) {
      print_error("publish: no delta from " + base.version_text +
                  "; clients of that version download the whole package");
      // Without this entry an older client would move up: with --keep 2 and a failure for 1.3.0,
      // the deltas would come from 1.2.0 and 1.1.0 instead of 1.2.0 alone.
      deltas.push_back({&base, {}, {}});  // counted all the same: it is one of the kept bases
      continue;
    }
    deltas.push_back(delta);
  }
  std::vector<fs::path> proofs;
  for (const Delta& delta : deltas)
    if (!delta.proof.empty()) proofs.push_back(delta.proof);
  // With no proof there is no second minisign run, and so no second question for the password.
  if (!proofs.empty()) {
    if (auto signed_proofs = sign_with_minisign(secret_key, proofs, delta_proof_trusted_comment()); !signed_proofs)
      return fail(signed_proofs.error().message);
  }
  // A second pass, since an artefact needs its proof's signature and all proofs are signed
  // together in the run above.
  for (const Delta& delta : deltas) {
    if (delta.proof.empty()) continue;
    const KeptClient& base = *delta.base;
    // The digest of the kept file goes into the artefact's name. prune_tree later hashes the kept
    // clients again and compares with that part of the name to decide which deltas stay.
    auto base_digest = file_digest_text(base.path);
    if (!base_digest) return fail(base_digest.error().message);
    const std::string delta_name = delta_file_name(*package_digest, *base_digest);
    const fs::path artefact = staged_folder / delta_name;
    if (const int made = command_delta_artifact({"--container", delta.container.string(), "--proof-signature",
                                                 delta.proof.string() + ".minisig", "--output", artefact.string(),
                                                 "--manifest", staged_manifest.string(),
                                                 "--public-key", public_key, "--base-url", base_url});
        made != 0)
      return made;
    // Stricter than the delta step above: a delta that cannot be made is skipped, but one that was
    // made and does not check out stops the publish.
    if (auto rebuilt = verify_delta_rebuild(*config, *release, base.path, artefact, staging->path() / "rebuilt");
        !rebuilt)
      return publish_refusal("delta from " + base.version_text, rebuilt.error());
    // The percentage is whole-number division and rounds down: 15,000,000 bytes of an 80,000,000
    // byte package is 18.75, shown as 18%.
    const std::uint64_t artefact_size = fs::file_size(artefact, code);
    written.push_back({"written", served_folder / delta_name,
                       "delta from " + base.version_text + ": " + std::to_string(artefact_size) + " bytes, " +
                           std::to_string(artefact_size * 100 / package_size) + "% of the package"});
  }

  // The client stays nullopt with --keep 0, and commit_release then adds nothing to
  // private/clients.
  StagedRelease staged{folder, staged_folder, std::nullopt, version, staged_manifest};
  if (keep > 0) {
    // Copied into the staging folder first, so that the commit only has to rename it and an
    // interrupted copy never appears under private/clients.
    const fs::path staged_client = staging->path() / "client.exe";
    if (auto copied = copy_file_synced(utf8_path(client), staged_client); !copied) return fail(copied.error().message);
    staged.staged_client = staged_client;
    written.push_back({"kept", fs::path("private/clients") / (version + ".exe"),
                       "delta base of later releases; never upload private/"});
  }
  // The step that makes the release live. A failure before the manifest is renamed is undone
  // inside; a later one says in its message that the release is live.
  auto committed = commit_release(tree, staged);
  if (!committed) return fail(committed.error().message);
  // Reached only after a successful commit. On the earlier returns the Staging destructor takes
  // back the folders that open() made, as far as they are empty.
  staging->keep_tree();
  written.push_back({"written", fs::path("public") / kPublishedManifest, "version " + version + ", written last"});
  // The previous digest was read before the commit and has to be: the manifest on disk now names
  // the new package. Pruning comes after the commit, so files the old manifest needs are not
  // removed while it is live.
  auto removed = prune_tree(tree, keep, version, *package_digest, published.package_digest);
  if (!removed) print_error("publish: " + removed.error().message + " (the release is live; the next publish removes what is left)");
  for (const fs::path& path : *stale) written.push_back({"removed", path, "left by a publish that did not finish"});
  for (const fs::path& path : removed ? *removed : std::vector<fs::path>{}) written.push_back({"removed", path, ""});

  for (Written& line : written) {
    // What was there already with the same bytes was left alone.
    if (line.verb != "removed" && std::find(committed->begin(), committed->end(), line.path) == committed->end())
      line.verb = "present";
    // The string built for the detail is a temporary; it lives until printf returns, which is long
    // enough for its c_str().
    std::printf("%-8s %s%s\n", line.verb.c_str(), line.path.generic_string().c_str(),
                line.detail.empty() ? "" : ("  (" + line.detail + ")").c_str());
  }
  // A retry runs every step again, so these lists are what tells whether it had anything to
  // repair.
  if (*retry) {
    const bool unchanged = committed->empty() && stale->empty() && (!removed || removed->empty());
    std::printf(unchanged ? "%s was already published with this package and client: nothing changed\n"
                          : "%s was already published with this package and client: repaired what an unfinished "
                            "publish left\n",
                version.c_str());
  }
  // The folder goes up before the manifest, so a client that reads the new manifest finds the
  // package there. The manifest path is a string_view, which need not end in a null character,
  // hence %.*s with its length as an int.
  std::printf(
      "upload %s/public to %s, in this order:\n"
      "  1. public/%s/  (Cache-Control: public, max-age=31536000, immutable)\n"
      "  2. public/%.*s  (Cache-Control: public, max-age=60; last: it makes the release live)\n"
      "  3. then delete on the server what was removed here (or sync public/ with deletion)\n"
      "never upload %s/private\n",
      tree.root.string().c_str(), base_url.c_str(), folder.generic_string().c_str(),
      static_cast<int>(kPublishedManifest.size()), kPublishedManifest.data(), tree.root.string().c_str());
  // A failed pruning gives 1 even though the release is live; the warning above says so.
  return removed ? 0 : 1;
}
#endif

}  // namespace

// The first list holds the accepted options, the second the required ones. The four that differ,
// --keep, --layout, --min-client and --notes, are those run_publish tests with contains() before
// it uses them.
int command_publish(const Arguments& args) {
  auto start = start_command(args,
                             {"--tree", "--version", "--package", "--client", "--secret-key", "--public-key",
                              "--base-url", "--keep", "--layout", "--min-client", "--notes"},
                             {"--tree", "--version", "--package", "--client", "--secret-key", "--public-key",
                              "--base-url"},
                             kUsage);
  // Without arguments there is nothing to run, and start_command has already settled the exit
  // code.
  if (!start.arguments) return start.exit_code;
  if (!start.arguments->operands.empty()) {
    print_error("unexpected operand " + start.arguments->operands.front() + " (try --help)");
    return 2;
  }
  return run_publish(*start.arguments);
}

}  // namespace molvane::release_tool
