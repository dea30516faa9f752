// Builds tar archives and bzip2 streams in memory, so archive tests control
// every header byte (odd paths, links, set-id modes) without outside tools.
#pragma once

#include <bzlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auro::test {

struct TarEntry {
  TarEntry(std::string p, std::string d = {}, char t = '0', std::string l = {})
      : path(std::move(p)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string path;
  std::string data;
  char type = '0';  // '0' file, '2' symlink, '1' hard link, '5' folder
  std::string link;
  unsigned mode = 0644;
  long long mtime = 1'700'000'000;
};

// Zero-padded octal digits filling width-1 bytes, then a NUL.
inline void put_octal(char* field, std::size_t width, unsigned long long value) {
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[width - 1] = '\0';
}

// A number too large for octal digits, as GNU tar writes it: the top bit of
// the first byte set, the value big-endian in the remaining bytes.
inline void put_base256(char* field, std::size_t width, unsigned long long value) {
  for (std::size_t i = width; i-- > 1; value >>= 8) field[i] = static_cast<char>(value & 0xFF);
  field[0] = static_cast<char>(0x80);
}

inline std::string tar_header(const TarEntry& e, std::size_t size) {
  std::string h(512, '\0');
  std::string name = e.path, prefix;
  if (name.size() > 100) {
    const auto cut = name.rfind('/', 155);
    if (cut == std::string::npos || name.size() - cut - 1 > 100)
      throw std::runtime_error("path too long for ustar: " + name);
    prefix = name.substr(0, cut);
    name = name.substr(cut + 1);
  }
  std::memcpy(&h[0], name.data(), name.size());
  put_octal(&h[100], 8, e.mode);
  put_octal(&h[108], 8, 0);
  put_octal(&h[116], 8, 0);
  put_octal(&h[124], 12, size);
  put_octal(&h[136], 12, static_cast<unsigned long long>(e.mtime));
  std::memset(&h[148], ' ', 8);
  h[156] = e.type;
  std::memcpy(&h[157], e.link.data(), std::min<std::size_t>(e.link.size(), 100));
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  std::memcpy(&h[345], prefix.data(), prefix.size());
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put_octal(&h[148], 7, sum);
  h[155] = ' ';
  return h;
}

inline std::string tar_bytes(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    const std::size_t size = e.type == '0' ? e.data.size() : 0;
    out += tar_header(e, size);
    if (size) {
      out += e.data;
      out.append((512 - size % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

// An old-style GNU sparse entry: `data` is stored once at `data_offset` of a
// file whose apparent size is `real_size`; everything else is a hole.
inline std::string gnu_sparse_tar(const std::string& path, const std::string& data,
                                  unsigned long long data_offset, unsigned long long real_size) {
  TarEntry e{path, data, 'S'};
  std::string h = tar_header(e, data.size());
  std::memcpy(&h[257], "ustar  ", 8);  // the GNU magic, which carries the sparse map
  put_octal(&h[386], 12, data_offset);
  put_octal(&h[398], 12, data.size());
  put_base256(&h[483], 12, real_size);
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put_octal(&h[148], 7, sum);
  h[155] = ' ';
  std::string out = h + data;
  out.append((512 - data.size() % 512) % 512, '\0');
  out.append(1024, '\0');
  return out;
}

inline std::string bzip2(std::string_view data, int level = 1) {
  std::string out(data.size() + data.size() / 100 + 1024, '\0');
  auto len = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                          static_cast<unsigned>(data.size()), level, 0, 0);
  if (rc != BZ_OK) throw std::runtime_error("bzip2 compress failed");
  out.resize(len);
  return out;
}

inline std::string tar_bz2(const std::vector<TarEntry>& entries) {
  return bzip2(tar_bytes(entries));
}

}  // namespace auro::test
