/*
 * Streams one HTTP body into a part file beside its destination, optionally hashing it with
 * SHA-256, and renames it into place only once it is complete, flushed and verified.
 * download_to_part_file wires three handlers into the client's streaming call. on_start rejects
 * error statuses and creates the part file fresh, on_chunk writes, hashes and reports, and
 * should_abort detects stalls. Failures the handlers record are reported ahead of the client's own
 * result.
 */
#include "models/part_download.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/hex.h"

namespace auro {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Only called for 400 to 599, so anything below 500 is a client error.
std::string status_text(long status, std::string_view url) {
  const char* kind = status < 500 ? "client error" : "server error";
  return "HTTP status " + std::string(kind) + " (" + std::to_string(status) + ") for url (" +
         std::string(url) + ")";
}

// curl's texts for a connection that closed cleanly before the announced
// length arrived; a reset or another read error keeps its own text.
bool is_early_close(std::string_view error) {
  return error.starts_with("transfer closed with") || error == "Transferred a partial file";
}

struct PartFile {
  int fd = -1;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<HttpClient> make_download_client() {
  HttpOptions options;
  options.max_redirects = 10;
  return HttpClient::create(options);
}

std::string stalled_text(std::chrono::milliseconds stall_time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_time).count();
  return "загрузка остановилась: нет данных " + std::to_string(seconds) + " с";
}

std::optional<Sha256Digest> parse_sha256(std::string_view hex) {
  // Two hex digits per byte, 64 in all; "0f" gives 0*16+15 = 15.
  if (hex.size() != 64) return std::nullopt;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit_value(hex[i * 2]);
    const int lo = hex_digit_value(hex[i * 2 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return digest;
}

std::filesystem::path part_path(const std::filesystem::path& destination) {
  std::filesystem::path part = destination;
  // Only the last extension is replaced: "x.tar.bz2" becomes "x.tar.part".
  part.replace_extension("part");
  return part;
}

std::string cut_short_text(std::uint64_t done, std::uint64_t total) {
  return "загрузка оборвалась: " + std::to_string(done) + " из " + std::to_string(total) + " байт";
}

Status download_to_part_file(HttpClient& client, std::string_view url,
                             const std::filesystem::path& destination, const PartDownload& how) {
  const auto part = part_path(destination);
  const auto& expected_sha256 = how.expected_sha256;
  const auto report = [&](std::uint64_t done, std::uint64_t total) {
    if (!how.progress || !*how.progress) return;
    try {
      (*how.progress)(DownloadProgress{"download", done, total, ""});
    } catch (...) {
      // Nothing that happens inside a progress callback reaches the download.
    }
  };
  // libsodium only needs to start when a digest will be checked.
  if (expected_sha256 && sodium_init() < 0) return fail("libsodium: initialisation failed");

  PartFile file;
  std::string own_error;  // a failure of ours that stopped the transfer
  std::uint64_t total = 0, done = 0, reported = 0;
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  using Clock = std::chrono::steady_clock;
  auto last_data = Clock::now();
  bool stalled = false;

  HttpStreamHandlers handlers;
  handlers.on_start = [&](long status, std::optional<std::uint64_t> length) {
    // A handler returning false stops the transfer; own_error then holds the reason.
    if (status >= 400 && status <= 599) {
      own_error = status_text(status, url);
      return false;
    }
    total = length.value_or(0);
    // A part file left from before is replaced, never written through: a
    // link planted under its name must not make us write elsewhere.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
      own_error = errno_text("create", part, errno);
      return false;
    }
    file.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.fd < 0) {
      own_error = errno_text("create", part, errno);
      return false;
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    const char* data = chunk.data();
    std::size_t left = chunk.size();
    // write may accept only part of the buffer or be interrupted; EINTR retries the same bytes.
    while (left > 0) {
      const ssize_t n = ::write(file.fd, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        own_error = errno_text("write", part, errno);
        return false;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    last_data = Clock::now();
    crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(chunk.data()),
                              chunk.size());
    done += chunk.size();
    // Comparing against the last reported count means many small chunks give one report once their
    // sum reaches the step.
    if (done - reported >= kProgressStep) {
      report(done, total);
      reported = done;
    }
    return true;
  };
  handlers.should_abort = [&] {
    // Measured from the last chunk, or from the start of the call when none has come yet.
    stalled = Clock::now() - last_data >= how.stall_time;
    return stalled;
  };

  const auto result = client.get_stream(url, {}, handlers);
  // Our own error and the stall are tested before the client's result, so their texts are what the
  // caller sees.
  if (!own_error.empty()) return fail(own_error);
  if (stalled) return fail(stalled_text(how.stall_time));
  if (!result) {
    // A clean early close with a known length reads as cut short, for example 300 of 1000 bytes;
    // other errors keep the client's text.
    if (total != 0 && done != total && is_early_close(result.error()))
      return fail(cut_short_text(done, total));
    return fail(result.error());
  }
  if (file.fd < 0) return fail(errno_text("create", part, ENOENT));

  // The bytes must be on disk before the rename makes them the model file.
  if (::fsync(file.fd) != 0) return fail(errno_text("write", part, errno));
  // Taking the descriptor first keeps PartFile from closing it a second time.
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return fail(errno_text("write", part, errno));

  // A missing length (total 0) skips this check.
  if (total != 0 && done != total) return fail(cut_short_text(done, total));

  if (expected_sha256) {
    Sha256Digest got{};
    crypto_hash_sha256_final(&sha, got.data());
    if (got != *expected_sha256) {
      std::error_code ignored;
      // A wrong digest deletes the part file, unlike a short download.
      std::filesystem::remove(part, ignored);
      return fail("контрольная сумма " + destination.filename().string() +
                  " не совпадает с ожидаемой");
    }
  }

  // The final count is reported even when less than kProgressStep has arrived since the last
  // report.
  report(done, total);
  std::error_code ec;
  std::filesystem::rename(part, destination, ec);
  if (ec) return fail("rename " + part.string() + ": " + ec.message());
  return {};
}

}  // namespace auro
