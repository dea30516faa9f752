#include "models/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.h"
#include "util/utf8.h"

namespace auro {

std::optional<std::string_view> entry_file_name(std::string_view path) {
  int parts = 0;
  std::string_view rest = path;
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    ++parts;  // drive prefix
    rest.remove_prefix(2);
  }
  if (!rest.empty() && is_sep(rest.front())) ++parts;  // root
  std::string_view last;
  while (!rest.empty()) {
    const auto sep = std::find_if(rest.begin(), rest.end(), is_sep);
    const std::string_view part(rest.begin(), sep);
    rest.remove_prefix(static_cast<std::size_t>(sep - rest.begin()));
    if (!rest.empty()) rest.remove_prefix(1);
    if (part.empty() || part == ".") continue;
    ++parts;
    last = part;
  }
  if (parts != 2 || last.empty() || last == "..") return std::nullopt;
  return last;
}

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kDecodedBuffer = 64 * 1024;

std::string bzip2_error_text(int code) {
  switch (code) {
    case BZ_DATA_ERROR: return "bzip2: data integrity error";
    case BZ_DATA_ERROR_MAGIC: return "bzip2: not bzip2 data";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    case BZ_UNEXPECTED_EOF: return "bzip2: stream ends before it is complete";
    default: return "bzip2: error " + std::to_string(code);
  }
}

std::string errno_text(std::string_view what, const std::string& name, int err) {
  return std::string(what) + " " + name + ": " + std::strerror(err);
}

// The file, read in 8 KiB pieces, decoded as one bzip2 stream. libarchive pulls
// decoded blocks through read_callback; the stream ends at the bzip2 end mark
// and whatever follows it in the file is never read.
class Bzip2Source {
 public:
  explicit Bzip2Source(int fd) : fd_(fd), in_(kReadBuffer), out_(kDecodedBuffer) {
    std::memset(&bz_, 0, sizeof bz_);
  }
  ~Bzip2Source() {
    if (initialised_) BZ2_bzDecompressEnd(&bz_);
  }
  Bzip2Source(const Bzip2Source&) = delete;
  Bzip2Source& operator=(const Bzip2Source&) = delete;

  Status init() {
    const int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
    if (rc != BZ_OK) return fail(bzip2_error_text(rc));
    initialised_ = true;
    return {};
  }

  // Decodes what is left of the stream up to its end mark, so that a stream
  // cut short after the tar's end blocks is still found out.
  Status drain() {
    const void* block = nullptr;
    for (;;) {
      const la_ssize_t n = next_block(&block);
      if (n < 0) return fail(error_);
      if (n == 0) return {};
    }
  }

  // The error that made the last read fail; empty when none.
  const std::string& error() const { return error_; }

  static la_ssize_t read_callback(struct archive* a, void* self, const void** block) {
    auto* source = static_cast<Bzip2Source*>(self);
    const la_ssize_t n = source->next_block(block);
    if (n < 0) archive_set_error(a, EIO, "%s", source->error_.c_str());
    return n;
  }

 private:
  la_ssize_t next_block(const void** block) {
    *block = out_.data();
    if (ended_) return 0;
    bz_.next_out = out_.data();
    bz_.avail_out = static_cast<unsigned>(out_.size());
    while (bz_.avail_out == out_.size()) {
      if (bz_.avail_in == 0) {
        ssize_t got;
        do {
          got = ::read(fd_, in_.data(), in_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          error_ = std::string("read archive: ") + std::strerror(errno);
          return -1;
        }
        if (got == 0) {
          error_ = bzip2_error_text(BZ_UNEXPECTED_EOF);
          return -1;
        }
        bz_.next_in = in_.data();
        bz_.avail_in = static_cast<unsigned>(got);
      }
      const int rc = BZ2_bzDecompress(&bz_);
      if (rc == BZ_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != BZ_OK) {
        error_ = bzip2_error_text(rc);
        return -1;
      }
    }
    return static_cast<la_ssize_t>(out_.size() - bz_.avail_out);
  }

  int fd_;
  bz_stream bz_;
  bool initialised_ = false;
  bool ended_ = false;
  std::vector<char> in_;
  std::vector<char> out_;
  std::string error_;
};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

bool write_all(int fd, const char* data, std::size_t size, la_int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

std::string too_large_text(std::uint64_t max_bytes) {
  return "распаковка остановлена: файлы архива больше " + std::to_string(max_bytes) + " байт";
}

// Writes the current entry's data to `name` inside the folder `dir_fd`, never
// following a link of that name and never with a mode above 0755.
// `budget` is what the unpacking may still write; the entry's bytes are taken
// from it. The file is left open in `out` and not yet flushed: a later entry
// of the same name may still replace it.
Status write_entry(struct archive* a, struct archive_entry* entry, int dir_fd,
                   const std::string& name, const Bzip2Source& source, std::uint64_t& budget,
                   std::uint64_t max_bytes, UniqueFd& out) {
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(errno_text("replace", name, errno));
  out = UniqueFd(::openat(dir_fd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(errno_text("create", name, errno));

  // Sparse entries are refused, so the data blocks follow each other and the
  // furthest byte written is what the entry costs on disk.
  std::uint64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (!source.error().empty()) return fail(source.error());
      return fail(archive_error_string(a) ? archive_error_string(a) : "tar: read error");
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) > budget ||
        size > budget - static_cast<std::uint64_t>(offset))
      return fail(too_large_text(max_bytes));
    if (!write_all(out.get(), static_cast<const char*>(block), size, offset))
      return fail(errno_text("write", name, errno));
    end = std::max(end, static_cast<std::uint64_t>(offset) + size);
  }
  budget -= end;

  // Capped like the update unpacker's files: no write bit for group or others
  // on a file in the user's models folder, and the owner can always read and
  // replace it.
  const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
  if (::fchmod(out.get(), mode) != 0) return fail(errno_text("chmod", name, errno));
  if (archive_entry_mtime_is_set(entry)) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    if (::futimens(out.get(), times) != 0) return fail(errno_text("set time of", name, errno));
  }
  return {};
}

}  // namespace

Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                      std::span<const std::string_view> expected, std::uint64_t max_bytes,
                      const FlushObserver& flushed) {
  UniqueFd in{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.get() < 0) return fail(errno_text("open", archive.string(), errno));
  UniqueFd dir{::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.get() < 0) return fail(errno_text("open", target.string(), errno));

  Bzip2Source source(in.get());
  if (auto ok = source.init(); !ok) return ok;

  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("tar: out of memory");
  // Only the tar format, with no decompression filters: the bzip2 stream is
  // decoded above, so libarchive never sees or guesses another format.
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &source, nullptr, &Bzip2Source::read_callback, nullptr) !=
      ARCHIVE_OK) {
    if (!source.error().empty()) return fail(source.error());
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get())
                                              : "tar: cannot open archive");
  }

  std::uint64_t budget = max_bytes;
  // The file written last under each taken name, still open; only these are
  // flushed, once each, when the archive has been read to its end.
  std::map<std::string, UniqueFd> written;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (!source.error().empty()) return fail(source.error());
      return fail(archive_error_string(a.get()) ? archive_error_string(a.get())
                                                : "tar: read error");
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string_view path = raw ? raw : "";
    if (!utf8::valid(path)) return fail("tar: entry path is not valid UTF-8");

    const auto name = entry_file_name(path);
    if (!name) continue;
    const bool wanted = *name == kLicenseFile ||
                        std::find(expected.begin(), expected.end(), *name) != expected.end();
    // Only plain file data is ever written; links (hard or symbolic) and every
    // other kind are passed over even when they carry a wanted name.
    if (!wanted || archive_entry_filetype(entry) != AE_IFREG ||
        archive_entry_hardlink(entry) != nullptr)
      continue;
    if (archive_entry_sparse_count(entry) > 0)
      return fail("tar: sparse entry " + std::string(path) + " is refused");
    auto& slot = written[std::string(*name)];
    slot.reset();  // an earlier file of this name is replaced unflushed
    if (auto ok = write_entry(a.get(), entry, dir.get(), std::string(*name), source, budget,
                              max_bytes, slot);
        !ok)
      return ok;
  }
  if (auto ok = source.drain(); !ok) return ok;
  // Without this a power loss after the folder's rename can leave empty files
  // that still count as a complete model.
  for (auto& [name, file] : written) {
    if (::fsync(file.get()) != 0) return fail(errno_text("write", name, errno));
    if (!file.close()) return fail(errno_text("write", name, errno));
    if (flushed) flushed(name);
  }
  // The folder's entries must be on disk before the folder is renamed.
  if (::fsync(dir.get()) != 0) return fail(errno_text("write", target.string(), errno));
  return {};
}

}  // namespace auro
