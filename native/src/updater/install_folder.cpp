/*
 * Governs self-update of an install folder whose marker file names a version and every file and
 * folder a package put there. read_marker parses that marker, and first_unlisted walks a folder
 * for anything it does not list. check_own_folder, check_rights and check_exchange decide whether
 * an install can be replaced, and check_install vets an unpacked package. swap_in exchanges the
 * fresh folder with the install in one renameat2 call, then renames the old one to an "old-"
 * sibling. remove_leftovers deletes such siblings only when all they hold is accounted for.
 */
#include "updater/install_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "report/log.h"
#include "util/files.h"
#include "util/os_error.h"

namespace auro::updater {
namespace {

// Checked against the lstat size before reading, so an oversized marker is refused without loading
// it.
constexpr std::uintmax_t kMaxMarkerBytes = 1 << 20;

// For an install folder named "app" this gives ".app.", so siblings are hidden names such as
// ".app.update-" plus eight random characters, and remove_leftovers finds them by this prefix.
std::string prefix_of(const std::filesystem::path& install) {
  return "." + install.filename().string() + ".";
}

// Syncs the folder itself so the renames in it reach the disk; swap_in ignores the result.
bool flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The errno values by which renameat2 reports that the kernel or file system cannot perform an
// exchange at all, rather than failing this one.
bool cannot_exchange(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

std::string no_exchange_error(const std::filesystem::path& install) {
  return "the file system of " + install.parent_path().string() +
         " cannot swap two folders in one step, so Auro does not update itself there (an "
         "update cut off half-way would leave no Auro at all); install the new version by hand";
}

// A listed path: names joined by "/", none empty, "." or "..", no deeper
// than a package may be; a folder's ends with "/".
bool valid_entry(std::string_view entry) {
  // A leading "/" is refused; one trailing "/" is dropped, so "lib//" still fails on its empty
  // last name. "lib/x.so" splits into two names, each counted against kMaxDepth.
  if (entry.empty() || entry.front() == '/') return false;
  if (entry.back() == '/') entry.remove_suffix(1);
  std::size_t depth = 0;
  while (true) {
    const auto slash = entry.find('/');
    const std::string_view name = entry.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || ++depth > kMaxDepth) return false;
    if (slash == std::string_view::npos) return true;
    entry.remove_prefix(slash + 1);
  }
}

enum class Kind { kFile, kFolder, kOther };

Kind kind_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is kOther and never matches a listed file or
  // folder.
  if (::lstat(path.c_str(), &st) != 0) return Kind::kOther;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return Kind::kOther;
}

// The first thing under `root` that `entries` does not list ("" when there is
// none), as a listed path would name it; links and devices are never listed.
// Descends only into listed folders, so the listing bounds the depth.
Result<std::string> first_unlisted(const std::filesystem::path& root,
                                   const std::set<std::string>& entries,
                                   const std::string& below = "") {
  std::error_code ec;
  // `below` is "" at the top and a listed folder's path with its slash deeper down, so `rel` comes
  // out in listed form: folder "lib" is looked up as "lib/" and its file as "lib/a.so".
  std::filesystem::directory_iterator it(root / below, ec);
  if (ec) return fail("cannot read " + (root / below).string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string rel = below + it->path().filename().string();
    // Only the top-level marker is exempt; a file of that name deeper down must be listed.
    if (below.empty() && rel == kMarkerName) continue;
    const Kind kind = kind_of(it->path());
    const std::string listed = kind == Kind::kFolder ? rel + "/" : rel;
    if (kind == Kind::kOther || !entries.contains(listed)) return listed;
    if (kind == Kind::kFolder) {
      auto inner = first_unlisted(root, entries, listed);
      // An error or a found name ends the walk; an empty result goes on with the next entry.
      if (!inner || !inner->empty()) return inner;
    }
  }
  // A failed increment sets `ec`; this check turns it into a failure instead of an empty result.
  if (ec) return fail("cannot read " + (root / below).string() + ": " + ec.message());
  return std::string();
}

// The first thing under `root` that is not a folder ("" when there is none),
// as a listed path would name it; an error when the folders go deeper than
// `depth` names below `below`.
Result<std::string> first_non_folder(const std::filesystem::path& root, std::size_t depth,
                                     const std::string& below = "") {
  std::error_code ec;
  std::filesystem::directory_iterator it(root / below, ec);
  if (ec) return fail("cannot read " + (root / below).string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string rel = below + it->path().filename().string();
    if (kind_of(it->path()) != Kind::kFolder) return rel;
    if (depth == 0) return fail("it is deeper than any package of Auro");
    auto inner = first_non_folder(root, depth - 1, rel + "/");
    if (!inner || !inner->empty()) return inner;
  }
  if (ec) return fail("cannot read " + (root / below).string() + ": " + ec.message());
  return std::string();
}

// Why the folder `leftover` of an earlier update must stay ("" when deleting
// it loses nothing that no package put there): all it holds must be listed by
// its marker. An unpack cut off before the package's marker came out of it
// (`may_lack_marker`) may instead hold folders alone, no deeper than a package.
std::string reason_to_keep(const std::filesystem::path& leftover, bool may_lack_marker) {
  // A walk error becomes the reason itself, so an unreadable leftover is kept rather than deleted.
  auto marker = read_marker(leftover);
  if (marker) {
    auto stranger = first_unlisted(leftover, marker->entries);
    if (!stranger) return stranger.error();
    if (stranger->empty()) return "";
    return "it holds " + *stranger + ", which no package of Auro put there";
  }
  const std::string no_list = "no list of what a package put there (" + marker.error() + ")";
  if (!may_lack_marker) return "it holds " + no_list;
  // Without a marker, only a tree of folders with no files, links or devices can be deleted, and
  // only for an "update-" leftover.
  auto file = first_non_folder(leftover, kMaxDepth);
  if (!file) return file.error();
  if (file->empty()) return "";
  return "it holds " + *file + " but " + no_list;
}

}  // namespace

Result<InstallMarker> read_marker(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kMarkerName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return fail("cannot read " + path.string() + ": " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxMarkerBytes)
    return fail(path.string() + " is too large");
  const std::optional<std::string> content = read_file(path);
  if (!content) return fail("cannot read " + path.string());
  const std::string& text = *content;
  // A marker with no line starting "version " gets its own message before the line-by-line parse.
  if (!text.starts_with("version ") && text.find("\nversion ") == std::string::npos) {
    return fail(path.string() + " lists no version and no files (it comes from an install " +
                "older than Auro's own folder layout)");
  }
  std::istringstream in(text);
  InstallMarker marker;
  bool has_version = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const auto bad = [&](std::string_view why) {
      return fail(path.string() + ", line " + std::to_string(number) + ": " + std::string(why));
    };
    // Blank lines and lines starting with "#" are skipped; a repeated entry collapses in the set.
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("version ")) {
      if (has_version) return bad("a second version");
      auto version = config::parse_semver(std::string_view(line).substr(8));
      if (!version) return bad(version.error());
      marker.version = std::move(*version);
      has_version = true;
    } else if (line.starts_with("entry ")) {
      std::string entry = line.substr(6);
      if (!valid_entry(entry)) return bad("not a path inside the folder");
      marker.entries.insert(std::move(entry));
    } else {
      return bad("neither a comment, the version nor an entry");
    }
  }
  if (marker.entries.empty()) return fail(path.string() + " lists no files");
  return marker;
}

std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable) {
  // Gives a folder only when the program's file name matches and a regular marker file sits beside
  // it; a marker that is a link does not count.
  if (executable.filename() != kExecutableName) return std::nullopt;
  const std::filesystem::path folder = executable.parent_path();
  struct stat st {};
  if (::lstat((folder / kMarkerName).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return folder;
}

Status check_own_folder(const std::filesystem::path& folder) {
  const std::string refusal = "Auro does not update itself in " + folder.string() + ": ";
  const std::string advice =
      ". Install Auro into a folder of its own, as README's \"Installing and updating\" shows";
  auto marker = read_marker(folder);
  if (!marker) return fail(refusal + marker.error() + advice);
  // Anything unlisted, including a link or device, refuses the update, because the swap replaces
  // the whole folder.
  auto stranger = first_unlisted(folder, marker->entries);
  if (!stranger) return fail(refusal + stranger.error());
  if (!stranger->empty()) {
    return fail(refusal + "the folder also holds " + *stranger +
                ", which no package of Auro put there, and an update replaces the whole folder" +
                advice);
  }
  return {};
}

Status check_rights(const std::filesystem::path& install) {
  // Write and search rights are needed on the parent, where the names are exchanged, and on the
  // install itself.
  for (const auto& folder : {install.parent_path(), install}) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      const std::string why = os_error_text(errno);
      return fail("Auro cannot update itself in " + install.string() +
                  ": this user may not change " + folder.string() + " (" + why +
                  "); the folder's owner must install the new version");
    }
  }
  return {};
}

Result<std::filesystem::path> sibling_path(const std::filesystem::path& install,
                                           std::string_view kind) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The bound excludes the string's closing NUL: 36 characters at indices 0 to 35, eight drawn per
  // name.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix_of(install) + std::string(kind) + "-";
    for (int i = 0; i < 8; ++i) name += kLetters[pick(random)];
    std::filesystem::path path = install.parent_path() / name;
    struct stat st {};
    // A name is taken only when lstat fails with ENOENT; an existing entry or any other failure
    // tries another name, up to 100 times.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  return fail("cannot find a free name beside " + install.string());
}

Status check_install(const std::filesystem::path& folder, const config::SemVer& version) {
  struct stat st {};
  const auto exe = folder / kExecutableName;
  // The program must be a regular file with the owner's execute bit; a link to one is refused.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update package has no program " + std::string(kExecutableName));
  }
  auto marker = read_marker(folder);
  if (!marker) {
    return fail("the update package has no readable " + std::string(kMarkerName) + ": " +
                marker.error());
  }
  // Versions are compared by their text() form.
  if (marker->version.text() != version.text()) {
    return fail("the update package holds version " + marker->version.text() + ", not the " +
                version.text() + " its manifest names");
  }
  auto stranger = first_unlisted(folder, marker->entries);
  if (!stranger) return fail(stranger.error());
  if (!stranger->empty()) {
    return fail("the update package holds " + *stranger + ", which its " +
                std::string(kMarkerName) + " does not list");
  }
  // The reverse check: each listed entry must exist as the kind its trailing slash names, a folder
  // for "lib/" and a regular file otherwise.
  for (const std::string& entry : marker->entries) {
    const bool folder_entry = entry.back() == '/';
    if (kind_of(folder / entry) != (folder_entry ? Kind::kFolder : Kind::kFile)) {
      return fail("the update package lacks " + entry + ", which its " + std::string(kMarkerName) +
                  " lists");
    }
  }
  return {};
}

int exchange_paths(const char* a, const char* b) {
  // Linux renameat2 with RENAME_EXCHANGE swaps both names atomically; both must exist, and -1 with
  // errno reports failure.
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

Status check_exchange(const std::filesystem::path& install, const ExchangeFn& exchange) {
  // A trial run: two empty sibling folders are made and exchanged, showing whether this file
  // system can swap two folders in one step.
  auto a = sibling_path(install, "update");
  if (!a) return fail(a.error());
  if (::mkdir(a->c_str(), 0700) != 0) return fail("cannot try a swap: " + os_error_text(errno));
  auto b = sibling_path(install, "update");
  int err = 0;
  if (!b) {
    ::rmdir(a->c_str());
    return fail(b.error());
  }
  if (::mkdir(b->c_str(), 0700) != 0) {
    err = errno;
  } else if (exchange(a->c_str(), b->c_str()) != 0) {
    err = errno;
  }
  ::rmdir(a->c_str());
  ::rmdir(b->c_str());
  // Both trial folders are removed before `err` is examined; it holds the errno of the second
  // mkdir or of the exchange.
  if (err == 0) return {};
  if (cannot_exchange(err)) return fail(no_exchange_error(install));
  return fail("cannot try a swap: " + os_error_text(err));
}

Status check_replaceable(const std::filesystem::path& install) {
  // Rights are checked first, so a user without them gets that message rather than a failed trial
  // mkdir.
  if (auto s = check_rights(install); !s) return s;
  return check_exchange(install);
}

Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh,
               const ExchangeFn& exchange) {
  const std::filesystem::path parent = install.parent_path();
  // The one step that changes the install: after it the install path holds the fresh folder and
  // `fresh` the old one.
  if (exchange(fresh.c_str(), install.c_str()) != 0) {
    const int err = errno;
    if (cannot_exchange(err)) return fail(no_exchange_error(install));
    return fail("cannot put the new version in place: " + os_error_text(err));
  }
  // `fresh` now names the old folder; give it the name that marks it for removal.
  if (auto old = sibling_path(install, "old")) ::rename(fresh.c_str(), old->c_str());
  // Neither the rename nor the flush fails the update: the new version is already in place, and a
  // leftover still named "update-" is later handled by remove_leftovers.
  flush_folder(parent);
  return {};
}

void remove_leftovers(const std::filesystem::path& install) {
  const std::string prefix = prefix_of(install);
  std::error_code ec;
  // An unreadable parent leaves the loop empty; only names with this install's prefix are
  // considered.
  for (const auto& entry : std::filesystem::directory_iterator(install.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view kind = std::string_view(name).substr(prefix.size());
    const Kind type = kind_of(entry.path());
    bool own = false;
    if (kind.starts_with("old-") || kind.starts_with("update-")) {
      // An "update-" folder is an unpack cut off half-way, or the old folder
      // when the program ended between the exchange and the rename.
      if (type != Kind::kFolder) continue;
      // Only "update-" folders may lack a marker, since an unpack can stop before the marker comes
      // out; an "old-" folder without one is kept and logged.
      const std::string why = reason_to_keep(entry.path(), kind.starts_with("update-"));
      if (!why.empty()) {
        log_line("update leftover kept in place: " + entry.path().string() + " (" + why + ")");
        continue;
      }
      own = true;
    } else if (kind.starts_with("download-")) {
      // A download leftover is removed only when it is a regular file; other kinds and other names
      // are left alone.
      own = type == Kind::kFile;
    }
    if (own) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace auro::updater
