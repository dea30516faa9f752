/*
 * Test helpers for audio and child processes. One set writes a sine tone as a 16-bit mono PCM WAV
 * file. Another measures float samples: the strength of one frequency with a Goertzel filter, and
 * the overall level as RMS. The last set starts programs through posix_spawnp, then ends and reaps
 * them with kill and waitpid. The returned pid must later be reaped by end_process or wait_exit.
 */
#include "test_tones.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace auro::test {
namespace {

// Both helpers write the value's bytes as they sit in memory, so the little-endian WAV layout
// comes out only on a little-endian host.
void put32(std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); }
void put16(std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); }

}  // namespace

void write_tone_wav(const std::filesystem::path& path, double freq, double seconds, int rate,
                    double amp) {
  // The sample count truncates: 1.5 s at 44100 Hz gives 66150 samples of 2 bytes each.
  const auto n = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream o(path, std::ios::binary);
  o.write("RIFF", 4);
  // The RIFF size counts everything after this field: 36 header bytes plus the data. For 66150
  // samples that is 36 + 132300.
  put32(o, 36 + n * 2);
  o.write("WAVEfmt ", 8);
  put32(o, 16);
  put16(o, 1);
  put16(o, 1);
  put32(o, static_cast<std::uint32_t>(rate));
  // The byte rate is the rate times 2, the size of one mono 16-bit frame. The block align of 2
  // that follows matches it.
  put32(o, static_cast<std::uint32_t>(rate) * 2);
  put16(o, 2);
  put16(o, 16);
  o.write("data", 4);
  put32(o, n * 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double v = amp * std::sin(2 * std::numbers::pi * freq * i / rate);
    // Rounds to the nearest step of full scale 32767. The int16 cast keeps negative samples in
    // two's complement before they are written as uint16.
    put16(o, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
  }
}

double tone_power(const std::vector<float>& x, double freq, int rate) {
  if (x.empty()) return 0;
  // Goertzel recurrence at angle w per sample. Afterwards p is the squared magnitude of the DFT
  // bin at freq. A sine of amplitude A gives about A·N/2, so p/N² comes to about A²/4; for
  // example, amp 0.5 gives 0.0625.
  const double w = 2 * std::numbers::pi * freq / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return p / (double(x.size()) * double(x.size()));
}

double rms(const std::vector<float>& x) {
  if (x.empty()) return 0;
  double s = 0;
  for (float v : x) s += double(v) * v;
  return std::sqrt(s / double(x.size()));
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // argv must be non-empty because args[0] names the program. posix_spawnp searches PATH and
  // returns nonzero on failure, which becomes an exception naming the program.
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

bool wait_exit(pid_t pid, double seconds) {
  // Polls every 20 ms with WNOHANG. It returns true only when waitpid reports this pid, which also
  // reaps it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace auro::test
