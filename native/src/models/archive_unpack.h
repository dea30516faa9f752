// Unpacking of a model's .tar.bz2 archive into a folder of our choosing.
//
// The archive is read as a stream (file, 8 KiB reads, one bzip2 stream, tar
// reader) and never held in memory. Only one bzip2 stream is decoded: data
// after its end is not read, and a stream that ends early, or an empty file,
// is an error. Entries are never written by their own path: a taken entry is
// written into the target folder under its bare file name, so nothing can
// land outside that folder whatever the archive says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "util/result.h"

namespace auro {

// Every file name an archive may deliver besides the model's own files.
inline constexpr std::string_view kLicenseFile = "LICENSE";

// The most bytes one unpacking may write. The largest model of the catalogue
// (the translation model) unpacks to well under 2 GiB; a hostile or broken
// archive that goes past this is stopped before it fills the disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;

// The rule that decides whether an archive entry path is taken: the path is
// split at "/" and "\"; empty and "." parts are not counted, while "..", a
// leading root and a drive prefix ("C:") are. An entry is taken when it has
// exactly two parts (a top folder of any name and a file name) and the path
// ends in a name. Answers the file name of a taken path, nullopt otherwise.
// The answer views into `path`.
std::optional<std::string_view> entry_file_name(std::string_view path);

// Reads the archive at `archive` and writes into the existing folder `target`
// every regular-file entry whose path passes entry_file_name with a name equal,
// byte for byte, to one of `expected` or to "LICENSE". A later entry of the
// same name replaces the earlier file. Links, folders and other entry kinds
// are passed over; a file's mode is capped at 0755 (no set-id or sticky bit,
// no write bit for group or others) and always lets the owner read and write;
// the entry's modification time is kept. An entry path that is not UTF-8 is
// an error, and so is a sparse entry that would be taken (its apparent size
// is whatever the archive claims) and an unpacking whose taken entries
// together pass `max_bytes`. Each file left in `target` is flushed to disk
// once, after the last entry (a replaced one never is), and then `target`
// itself, before success is answered, so a rename of `target` that follows
// cannot outlive the data after a power loss. Does not check that every
// expected name came out. Blocking; any thread.
//
// `flushed`, when given, hears the name of each file once it is on disk.
using FlushObserver = std::function<void(std::string_view name)>;
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                      std::span<const std::string_view> expected,
                      std::uint64_t max_bytes = kMaxUnpackedBytes,
                      const FlushObserver& flushed = {});

}  // namespace auro
