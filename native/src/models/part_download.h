// One file downloaded over a part file: the bytes go to the destination's
// name with its last extension replaced by "part" ("silero_vad.onnx" arrives
// in "silero_vad.part"), and only a complete body is renamed into place.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/download_progress.h"
#include "util/http.h"
#include "util/result.h"

namespace auro {

// A "download" report goes out each time this many further bytes arrived.
inline constexpr std::uint64_t kProgressStep = 1'048'576;

// A download that receives not one byte for this long (from the request on)
// fails with stalled_text instead of hanging for good; one that keeps moving
// is never cut, however long it takes.
inline constexpr std::chrono::milliseconds kDefaultStallTime{60'000};

// The client of one download job: user agent "jvw-auro", at most 10
// redirects, no overall time-out.
Result<HttpClient> make_download_client();

// The text of a download that stalled for `stall_time`.
std::string stalled_text(std::chrono::milliseconds stall_time);

using Sha256Digest = std::array<unsigned char, 32>;

// The digest of 64 hexadecimal digits (either case); nullopt for anything else.
std::optional<Sha256Digest> parse_sha256(std::string_view hex);

// "D" with its last extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& destination);

// The text of a body that ended before its announced length.
std::string cut_short_text(std::uint64_t done, std::uint64_t total);

// GETs `url` into the part file of `destination`, replacing a part file left
// from before (a download never resumes), and renames it to `destination`
// when the body is whole. `progress` (may be empty) receives a "download"
// report after every further kProgressStep bytes and one at the end of the
// body. With `expected_sha256`, content with another digest fails, sends no
// final report and leaves neither the destination nor the part file.
//
// Errors: the client's text (request, status 400-599, read), the file
// system's text, or cut_short_text when the body ended early. On any other
// failure the part file stays on disk. Blocking; call on a background thread.
struct PartDownload {
  const ProgressCallback* progress = nullptr;  // none: no reports
  std::optional<Sha256Digest> expected_sha256;
  std::chrono::milliseconds stall_time = kDefaultStallTime;
};
Status download_to_part_file(HttpClient& client, std::string_view url,
                             const std::filesystem::path& destination,
                             const PartDownload& how);

}  // namespace auro
