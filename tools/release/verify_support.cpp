/*
 * Supplies the common plumbing of the release commands: option parsing, size-limited reads,
 * release facts built from key files, and refusal messages. A command enters through
 * start_command, which either yields parsed arguments or an exit code to return at once. The key
 * paths taken from those arguments go to release_config_from_key_files, which checks the address,
 * then each key, then the combination. Fallible helpers return errors as values, while refuse,
 * missing_option and start_command print and give exit codes: 1 for a refusal, 2 for a usage
 * error.
 */
#include "molvane/base64.h"
#include "release/verify_support.h"

#include "release/refusal_hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include "install/verify_files_win32.h"
#include "molvane/win32/os_error.h"
#else
#include "molvane/posix_file.h"
#endif

namespace molvane::release_tool {

Result<std::string> read_small_file(const std::string& path, std::size_t cap) {
  auto file = open_manifest_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // One byte beyond the cap is requested so that the size check can tell a full file from an
  // oversized one: with cap 4096, 4096 bytes pass and 4097 are refused rather than silently cut.
  auto bytes = read_capped(**file, cap + 1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > cap)
    return std::unexpected(invalid_data(path + " is larger than " + std::to_string(cap) + " bytes"));
  return std::string(bytes->begin(), bytes->end());
}

Status write_text_file(const std::string& path, std::string_view bytes) {
  // Cleared first, so a value left by some earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  // Truncation happens on opening, so the old content is gone even if the write then fails.
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a late failure such as a full disk shows in the stream
  // state only after this. The single check below therefore covers open, write and close.
  out.close();
  // The system's reason when there is one (a full disk is "No space left on device").
  const int error = errno;
  if (!out)
    return std::unexpected(
        make_error(ErrorKind::Other, "cannot write " + path + (error != 0 ? ": " + std::string(std::strerror(error)) : "")));
  return {};
}

Result<ReleaseConfig> release_config_from_key_file(const std::string& public_key_path, std::string_view base_url) {
  auto key_file = read_small_file(public_key_path, 4096);
  if (!key_file) return std::unexpected(std::move(key_file.error()));
  std::string manifest_address(base_url);
  manifest_address += kManifestPath;
  // The whole file is encoded, not just its key line. Errors from here pass through without the
  // path, unlike in release_config_from_key_files.
  return make_release_config(manifest_address, encode_base64(*key_file), kProductName);
}

Result<ReleaseConfig> release_config_from_key_files(const std::vector<std::string>& public_key_paths,
                                                    std::string_view base_url, std::string_view address_name) {
  // Keeps the error's kind and changes only the message.
  const auto address_error = [&](const SetupError& error) {
    return std::unexpected(make_error(error.kind, std::string(address_name) + " " + std::string(base_url) + ": " +
                                                      error.message));
  };
  std::string manifest_address(base_url);
  manifest_address += kManifestPath;
  // The address first, as the setup program builds its facts: its refusal is the address's.
  auto address = parse_url(manifest_address);
  if (!address) return address_error(address.error());
  if (auto allowed = check_release_address(*address); !allowed) return address_error(allowed.error());
  // Checked here as well as in parse_arguments, which limits repeats but accepts no key at all;
  // front() below relies on a non-empty list.
  if (public_key_paths.empty() || public_key_paths.size() > kMaxPublicKeys)
    return std::unexpected(make_error(ErrorKind::Other, "give --public-key once, or twice during a key change"));
  std::string key_text;
  for (const std::string& path : public_key_paths) {
    auto key_file = read_small_file(path, 4096);
    if (!key_file) return std::unexpected(make_error(key_file.error().kind, file_error(path, key_file.error())));
    std::string encoded = encode_base64(*key_file);
    // Each file alone, so a refusal names the file that holds the bad key.
    if (auto alone = decode_release_key(encoded); !alone)
      return std::unexpected(make_error(alone.error().kind, file_error(path, alone.error())));
    // The separator goes only between keys, so a single file yields its encoded text unchanged.
    if (!key_text.empty()) key_text += kReleaseKeySeparator;
    key_text += encoded;
  }
  auto config = make_release_config(manifest_address, key_text, kProductName);
  // The address and each key have already passed alone, so the message names every file, as in
  // "a.pub and b.pub: ...".
  if (!config) {
    std::string files = public_key_paths.front();
    for (std::size_t i = 1; i < public_key_paths.size(); ++i) files += " and " + public_key_paths[i];
    return std::unexpected(make_error(config.error().kind, files + ": " + config.error().message));
  }
  return config;
}

std::vector<std::string> public_key_paths(const ParsedArguments& parsed) {
  // Values land in `repeated` only if the option was in the `repeatable` set given to
  // parse_arguments; otherwise the result is empty.
  const auto all = parsed.repeated.find(std::string(kPublicKeyOption));
  return all == parsed.repeated.end() ? std::vector<std::string>{} : all->second;
}

#ifdef _WIN32
Result<std::unique_ptr<RandomAccessFile>> open_manifest_for_reading(const std::string& path) {
  return open_verify_manifest(win32::wide(path));
}

Result<std::unique_ptr<RandomAccessFile>> open_artefact_for_reading(const std::string& path) {
  return open_verify_artefact(win32::wide(path));
}
#else
Result<std::unique_ptr<RandomAccessFile>> open_manifest_for_reading(const std::string& path) {
  auto file = open_posix_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<PosixFile>(std::move(*file));
}

Result<std::unique_ptr<RandomAccessFile>> open_artefact_for_reading(const std::string& path) {
  auto file = open_plain_posix_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<PosixFile>(std::move(*file));
}
#endif

std::string file_error(const std::string& path, const SetupError& error) { return path + ": " + error.message; }

int refuse(std::string_view what, const SetupError& error, RefusalSubject subject,
           const std::optional<std::string>& hint) {
  print_error("the setup program would refuse this " + std::string(what) + ": " + error.message);
  // A caller's hint wins over the lookup, which is given the bare message without the prefix
  // printed above.
  if (const auto known = hint ? hint : refusal_hint(error.message, subject)) print_error(*known);
  return 1;
}

int missing_option(std::string_view option) {
  print_error(std::string(option) + " is required (try --help)");
  return 2;
}

Result<ParsedArguments> parse_arguments(const Arguments& args, const std::set<std::string>& known,
                                        const std::set<std::string>& repeatable) {
  ParsedArguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    // A bare "--" or a single-dash word such as "-x" fails this test and becomes an operand.
    if (arg.size() > 2 && arg.starts_with("--")) {
      if (!known.contains(arg)) return std::unexpected(make_error(ErrorKind::Other, "unknown option " + arg));
      if (i + 1 >= args.size()) return std::unexpected(make_error(ErrorKind::Other, arg + " needs a value"));
      // emplace keeps the existing entry, so `options` retains the first value and `first` is
      // false on a repeat.
      const bool first = parsed.options.emplace(arg, args[i + 1]).second;
      if (repeatable.contains(arg)) {
        auto& values = parsed.repeated[arg];
        values.push_back(args[i + 1]);
        // Tested after the push, so a third value makes the size 3 and is refused.
        if (values.size() > kMaxPublicKeys)
          return std::unexpected(make_error(ErrorKind::Other, arg + " given more than twice"));
      } else if (!first) {
        return std::unexpected(make_error(ErrorKind::Other, arg + " given twice"));
      }
      // Steps over the value, which is taken as it stands: in "--public-key --help", "--help" is
      // the value and does not ask for help.
      ++i;
      continue;
    }
    parsed.operands.push_back(arg);
  }
  return parsed;
}

CommandStart start_command(const Arguments& args, const std::set<std::string>& known,
                           std::initializer_list<const char*> required, const char* usage,
                           const std::set<std::string>& repeatable) {
  auto parsed = parse_arguments(args, known, repeatable);
  if (!parsed) {
    print_error(parsed.error().message + " (try --help)");
    return {std::nullopt, 2};
  }
  // Comes before the required options so that --help works alone; a parse error anywhere on the
  // line still wins over it.
  if (parsed->help) {
    std::fputs(usage, stdout);
    return {std::nullopt, 0};
  }
  for (const char* option : required)
    if (!parsed->options.contains(option)) return {std::nullopt, missing_option(option)};
  return {std::move(*parsed), 0};
}

}  // namespace molvane::release_tool
