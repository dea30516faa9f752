/*
 * Unpacks a gzip-compressed tar package into a new folder, refusing entries a package may not
 * carry. unpack_package creates the target, opens it as the root descriptor and feeds each header
 * to Unpacker::entry. That method checks the path and type, then makes folders or streams a file's
 * data through open_folder and file, with everything created relative to the root through openat
 * and O_NOFOLLOW. Folders are made 0700 and files 0600 while they are filled; finish applies the
 * recorded modes and flushes every folder once all entries are in. Any failure stops the unpack
 * and leaves what was made so far in the target.
 */
#include "updater/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace auro::updater {
namespace {

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string file_error(std::string_view what, std::string_view path, int err) {
  return "cannot " + std::string(what) + " " + std::string(path) + " of the update: " + os_error_text(err);
}

std::string bad_entry(std::string_view path, std::string_view why) {
  return "the update package entry " + std::string(path) + " " + std::string(why);
}

// The parts of an entry path below the top folder; an error for a path the
// package may not carry. `top` is set by the first entry and binds the rest.
Result<std::vector<std::string>> entry_parts(std::string_view path, std::string& top,
                                             std::size_t max_depth) {
  if (!utf8::valid(path)) return fail("the update package has an entry path that is not UTF-8");
  if (path.empty() || path.front() == '/') return fail(bad_entry(path, "has an absolute path"));
  std::vector<std::string> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty and "." parts are skipped, so "auro//bin/./x" gives auro, bin and x.
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(bad_entry(path, "climbs out of its folder"));
    // Checked before adding, so a path may hold max_depth + 1 parts including the top. With 32,
    // the top plus 32 names below it pass, and a 33rd name below it fails.
    if (parts.size() > max_depth) {
      return fail("the update package has an entry deeper than " + std::to_string(max_depth) +
                  " folders");
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) return fail(bad_entry(path, "has no name"));
  // The first entry's top name fixes the package folder, and later entries under another name are
  // refused. The top is then dropped, so the returned parts are relative to the target.
  if (top.empty()) top = parts.front();
  if (parts.front() != top) return fail(bad_entry(path, "lies outside the package's top folder"));
  parts.erase(parts.begin());
  return parts;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return std::string("the update package cannot be read: ") + (text ? text : "unknown error");
}

class Unpacker {
 public:
  Unpacker(struct archive* a, int root, const UnpackLimits& limits)
      : a_(a), root_(root), limits_(limits) {}

  Status entry(struct archive_entry* e) {
    // Counted before anything else, so with max_entries 3 the fourth header fails even when it
    // repeats a folder.
    if (++entries_ > limits_.max_entries) return fail("the update package has too many entries");
    const char* raw = archive_entry_pathname(e);
    const std::string path = raw ? raw : "";
    auto parts = entry_parts(path, top_, limits_.max_depth);
    if (!parts) return fail(parts.error());
    const auto type = archive_entry_filetype(e);
    if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr) {
      return fail(bad_entry(path, "is a link"));
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(bad_entry(path, "is neither a regular file nor a folder"));
    }
    if ((archive_entry_mode(e) & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
      return fail(bad_entry(path, "has set-id bits"));
    }
    if (archive_entry_sparse_count(e) > 0) return fail(bad_entry(path, "is a sparse file"));
    std::string key;
    for (const auto& p : *parts) key += "/" + p;
    // A repeated folder is accepted. A repeated file, or a file at a path already seen as a
    // folder, is refused.
    if (!seen_.insert(key).second && type != AE_IFDIR)
      return fail(bad_entry(path, "repeats a path"));
    // Group and other write bits and the special bits are dropped, and owner access is then
    // forced. So 0777 becomes 0755, a file at 0400 becomes 0600, and folders always get owner rwx.
    const mode_t perm = archive_entry_perm(e) & 0755;
    if (type == AE_IFDIR) {
      if (parts->empty()) return {};  // the top folder itself
      auto dir = open_folder(*parts, parts->size(), path);
      if (!dir) return fail(dir.error());
      folders_[key] = perm | 0700;
      return {};
    }
    if (parts->empty()) return fail(bad_entry(path, "is a file in place of the top folder"));
    return file(path, *parts, perm | 0600, e);
  }

  // Folder modes, then every folder flushed, deepest first.
  Status finish() {
    // The target itself always ends at 0755 and, as the smallest key, is handled last.
    folders_[""] = 0755;
    // Reverse byte order visits a folder's subfolders before the folder.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      // Keys are stored with a leading slash; dropping it gives a path relative to the root
      // descriptor.
      const std::string rel = it->first.empty() ? "." : it->first.substr(1);
      UniqueFd dir(::openat(root_, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir.get() < 0) return fail(file_error("open", rel, errno));
      if (::fchmod(dir.get(), it->second) != 0)
        return fail(file_error("set the mode of", rel, errno));
      if (::fsync(dir.get()) != 0) return fail(file_error("flush", rel, errno));
    }
    return {};
  }

  bool empty() const { return top_.empty(); }

 private:
  // Opens (creating when missing) the folder of the first `count` parts.
  Result<UniqueFd> open_folder(const std::vector<std::string>& parts, std::size_t count,
                         std::string_view path) {
    // The dup gives a descriptor this function may close as it moves down, without closing root_.
    UniqueFd dir(::dup(root_));
    if (dir.get() < 0) return fail(file_error("open", path, errno));
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
      const char* name = parts[i].c_str();
      key += "/" + parts[i];
      // Folders are made 0700 so files can still be added to them. A folder made only as the
      // parent of an entry is recorded at 0755, and emplace keeps any mode that an explicit folder
      // entry already set.
      if (::mkdirat(dir.get(), name, 0700) == 0) {
        folders_.emplace(key, 0755);
      } else if (errno != EEXIST) {
        return fail(file_error("create", path, errno));
      }
      // Each name is opened on its own with O_NOFOLLOW, so no step passes through a symbolic link.
      UniqueFd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return fail(file_error("open", path, errno));
      dir = std::move(next);
    }
    return dir;
  }

  Status file(const std::string& path, const std::vector<std::string>& parts, mode_t mode,
              struct archive_entry* e) {
    auto dir = open_folder(parts, parts.size() - 1, path);
    if (!dir) return fail(dir.error());
    UniqueFd out(::openat(dir->get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(file_error("create", path, errno));
    // Without a size in the header the declared size is zero, so any data fails the check below.
    const la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    la_int64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error(a_));
      // A block whose offset skips ahead marks a hole. A block that runs past the declared size is
      // refused under the same message.
      if (offset != written || written + static_cast<la_int64_t>(size) > declared) {
        return fail(bad_entry(path, "is a sparse file"));
      }
      total_ += size;
      if (total_ > limits_.max_bytes) return fail("the update package is larger than allowed");
      if (!write_all(out.get(), static_cast<const char*>(block), size)) {
        return fail(file_error("write", path, errno));
      }
      written += static_cast<la_int64_t>(size);
    }
    // Fewer bytes than declared means the data ended early.
    if (written != declared) return fail(archive_error(a_));
    // The mode is applied only after writing, through the descriptor, so the file stays 0600 while
    // it is filled.
    if (::fchmod(out.get(), mode) != 0) return fail(file_error("set the mode of", path, errno));
    if (::fsync(out.get()) != 0) return fail(file_error("flush", path, errno));
    if (!out.close()) return fail(file_error("write", path, errno));
    return {};
  }

  struct archive* a_;
  int root_;
  UnpackLimits limits_;
  std::string top_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
  std::set<std::string> seen_;
  std::map<std::string, mode_t> folders_;  // "/a/b" below the target; "" is the target
};

}  // namespace

Status unpack_package(const std::filesystem::path& archive, const std::filesystem::path& target,
                      const UnpackLimits& limits) {
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("the update package cannot be read: out of memory");
  // gzip and tar only: libarchive never guesses another format or filter.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(archive_error(a.get()));
  }
  // mkdir fails when the target already exists, so the unpack always starts from a folder it made
  // itself.
  if (::mkdir(target.c_str(), 0700) != 0) return fail(file_error("create", target.string(), errno));
  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(file_error("open", target.string(), errno));

  Unpacker unpacker(a.get(), root.get(), limits);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_error(a.get()));
    if (auto s = unpacker.entry(entry); !s) return s;
  }
  // An archive with no entries never sets a top name.
  if (unpacker.empty()) return fail("the update package is empty");
  return unpacker.finish();
}

}  // namespace auro::updater
