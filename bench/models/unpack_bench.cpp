// Unpacking throughput: a generated .tar.bz2 of at least 100 MB (mostly
// incompressible data, like real model weights) unpacked by unpack_archive and
// by `tar -xjf`, each reported in MB of archive per second.
#include <bzlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "models/archive_unpack.h"

namespace fs = std::filesystem;

namespace {

// Writes value as octal into the first width-1 bytes, zero-padded on the left, and ends the field
// with NUL; width 8 and 0644 give "0000644\0". Digits beyond width-1 are dropped.
void put_octal(char* field, std::size_t width, unsigned long long value) {
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[width - 1] = '\0';
}

// Builds a 512-byte ustar header for a regular file (type '0') with mode 0644, uid and gid 0, the
// given size and a fixed mtime.
std::string header(const std::string& name, std::size_t size) {
  std::string h(512, '\0');
  std::memcpy(&h[0], name.data(), name.size());
  put_octal(&h[100], 8, 0644);
  put_octal(&h[108], 8, 0);
  put_octal(&h[116], 8, 0);
  put_octal(&h[124], 12, size);
  put_octal(&h[136], 12, 1'700'000'000);
  // The checksum is summed with its own field filled with eight spaces, as the tar format
  // requires; it is then stored as six octal digits, NUL and a space.
  std::memset(&h[148], ' ', 8);
  h[156] = '0';
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put_octal(&h[148], 7, sum);
  h[155] = ' ';
  return h;
}

// Streams tar bytes through a bzip2 compressor into `out`.
class Bz2Writer {
 public:
  explicit Bz2Writer(std::FILE* out) : out_(out) {
    std::memset(&bz_, 0, sizeof bz_);
    // Block size 1 (100 k blocks), no verbosity and the default work factor.
    BZ2_bzCompressInit(&bz_, 1, 0, 0);
  }
  void write(const std::string& data) { pump(data.data(), data.size(), BZ_RUN); }
  // Must run once after the last write: it drains the compressor until the stream ends, then frees
  // it.
  void finish() { pump(nullptr, 0, BZ_FINISH); BZ2_bzCompressEnd(&bz_); }

 private:
  // Each pass writes whatever the compressor produced into the 64 KiB buffer. With BZ_RUN it stops
  // once all input is taken, leaving buffered compressed data inside for later calls; with
  // BZ_FINISH it loops until BZ_STREAM_END.
  void pump(const char* data, std::size_t size, int action) {
    bz_.next_in = const_cast<char*>(data);
    bz_.avail_in = static_cast<unsigned>(size);
    for (;;) {
      bz_.next_out = buf_.data();
      bz_.avail_out = static_cast<unsigned>(buf_.size());
      const int rc = BZ2_bzCompress(&bz_, action);
      std::fwrite(buf_.data(), 1, buf_.size() - bz_.avail_out, out_);
      if (action == BZ_FINISH ? rc == BZ_STREAM_END : bz_.avail_in == 0) break;
    }
  }
  std::FILE* out_;
  bz_stream bz_;
  std::array<char, 1 << 16> buf_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // The process id keeps concurrent runs from sharing a directory.
  const fs::path root = fs::temp_directory_path() / ("auro-unpack-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path archive = root / "model.tar.bz2";

  // Two large files, like an encoder and its weights, plus small ones.
  const std::vector<std::pair<std::string, std::size_t>> entries = {
      {"model/encoder_model.onnx", 8u << 20},
      {"model/encoder_model.onnx.data", 96u << 20},
      {"model/tokenizer.json", 2u << 20},
      {"model/README.md", 4096}};
  {
    std::FILE* out = std::fopen(archive.c_str(), "wb");
    if (!out) return 1;
    Bz2Writer bz(out);
    // A fixed seed makes the archive byte-identical from run to run.
    std::mt19937_64 rng(42);
    for (const auto& [name, size] : entries) {
      bz.write(header(name, size));
      std::string block(1 << 20, '\0');
      for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        for (std::size_t i = 0; i < n; i += 8) {
          const auto v = rng();
          // The min guards a final word shorter than 8 bytes when n is not a multiple of 8.
          std::memcpy(&block[i], &v, std::min<std::size_t>(8, n - i));
        }
        bz.write(block.substr(0, n));
        left -= n;
      }
      // File data is padded to a 512-byte boundary; all sizes here are multiples of 512, so no
      // padding is written.
      if (size % 512) bz.write(std::string(512 - size % 512, '\0'));
    }
    // Two zero blocks mark the end of the tar archive.
    bz.write(std::string(1024, '\0'));
    bz.finish();
    std::fclose(out);
  }
  // Decimal megabytes of the compressed file, so both rates are archive bytes per second, not
  // unpacked bytes.
  const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
  std::printf("archive: %.1f MB\n", mb);

  const std::array<std::string_view, 3> expected = {"encoder_model.onnx", "encoder_model.onnx.data",
                                                    "tokenizer.json"};
  fs::create_directories(root / "ours");
  auto start = std::chrono::steady_clock::now();
  const auto ok = auro::unpack_archive(archive, root / "ours", expected);
  const double ours = seconds_since(start);
  if (!ok) {
    std::printf("unpack_archive failed: %s\n", ok.error().c_str());
    return 1;
  }
  std::printf("unpack_archive: %.2f s, %.1f MB/s of archive\n", ours, mb / ours);

  fs::create_directories(root / "tar");
  const std::string cmd = "tar -xjf '" + archive.string() + "' -C '" + (root / "tar").string() + "'";
  start = std::chrono::steady_clock::now();
  // The tar timing includes starting the shell; its exit code is only printed, and the run
  // continues either way.
  const int rc = std::system(cmd.c_str());
  const double tar = seconds_since(start);
  std::printf("tar -xjf:       %.2f s, %.1f MB/s of archive (exit %d)\n", tar, mb / tar, rc);

  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(root, ec);
  return 0;
}
