// Fixtures of the updater tests: minisign key pairs and signatures made with
// Debian's minisign, and .tar.gz packages written entry by entry with
// libarchive, so that a test can make exactly the entry it needs.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/files.h"

namespace auro::test {

inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A minisign key pair in `dir`, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    run("minisign -G -W -q -p " + quoted(dir_ / "key.pub") + " -s " + quoted(dir_ / "key.sec") +
        " >/dev/null");
  }
  // The configuration's form: base64 of the whole public-key file.
  std::string pubkey() const { return base64(slurp(dir_ / "key.pub")); }
  // The signature file of `file` ("ED" form unless legacy), as its text.
  std::string sign_text(const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted = "timestamp:1 file:package") const {
    const auto sig = dir_ / "last.minisig";
    run("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_ / "key.sec") +
        " -m " + quoted(file) + " -x " + quoted(sig) + " -t '" + trusted + "'");
    return slurp(sig);
  }
  // The manifest's form: base64 of the signature file.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const {
    return base64(sign_text(file, legacy));
  }

 private:
  std::filesystem::path dir_;
};

struct Entry {
  std::string path;
  mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO...
  mode_t perm = 0644;      // may carry set-id bits
  std::string data{};
  std::string link{};      // symbolic link target
  std::string hardlink{};  // hard link target
  bool sparse = false;     // data stored as a sparse file with a hole in front
};

// Writes a gzip-compressed pax tar with exactly these entries.
inline void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                                   archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + path.string());
  }
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> h(archive_entry_new(),
                                                                    archive_entry_free);
    archive_entry_set_pathname(h.get(), e.path.c_str());
    archive_entry_set_filetype(h.get(), e.type);
    archive_entry_set_perm(h.get(), e.perm);
    archive_entry_set_size(h.get(), e.type == AE_IFREG && e.hardlink.empty()
                                        ? static_cast<la_int64_t>(e.data.size())
                                        : 0);
    if (!e.link.empty()) archive_entry_set_symlink(h.get(), e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(h.get(), e.hardlink.c_str());
    if (e.sparse) {
      archive_entry_sparse_add_entry(h.get(), static_cast<la_int64_t>(e.data.size() / 2),
                                     static_cast<la_int64_t>(e.data.size() - e.data.size() / 2));
    }
    if (archive_write_header(a.get(), h.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive entry: ") + archive_error_string(a.get()));
    }
    if (!e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  archive_write_close(a.get());
}

// The marker of a package of `version` holding `entries` (all below one top
// folder), as the release script writes it.
inline std::string marker_text(const std::vector<Entry>& entries, const std::string& version) {
  std::string text = "# An installed Auro.\nversion " + version + "\n";
  for (const Entry& e : entries) {
    const auto slash = e.path.find('/');
    std::string rel = slash == std::string::npos ? "" : e.path.substr(slash + 1);
    if (rel.empty() || rel == "install-folder.txt") continue;
    text += "entry " + rel + "\n";
  }
  return text;
}

// `entries` with the marker that lists them under `version` added.
inline std::vector<Entry> with_marker(std::vector<Entry> entries, const std::string& version) {
  const std::string top = entries.front().path.substr(0, entries.front().path.find('/'));
  entries.push_back({top + "/install-folder.txt", AE_IFREG, 0644, marker_text(entries, version)});
  return entries;
}

// A runnable install of `version`: its program prints the version.
inline std::vector<Entry> install_entries(const std::string& version,
                                          const std::string& top = "jvw-auro") {
  return with_marker(
      {
          {top + "/", AE_IFDIR, 0755},
          {top + "/jvw-auro", AE_IFREG, 0755, "#!/bin/sh\necho " + version + "\n"},
          {top + "/lib/", AE_IFDIR, 0755},
          {top + "/lib/data.bin", AE_IFREG, 0644, std::string(300 * 1024, 'x')},
      },
      version);
}

}  // namespace auro::test
