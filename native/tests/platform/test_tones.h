// Helpers of the PulseAudio tests: tone files, tone detection and programs
// started and ended by the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace auro::test {

// A 16-bit mono WAV file of a sine tone.
void write_tone_wav(const std::filesystem::path& path, double freq, double seconds,
                    int rate = 44100, double amp = 0.5);

// Power of `freq` in 16 kHz samples (Goertzel), normalised by length.
double tone_power(const std::vector<float>& samples, double freq, int rate = 16000);

double rms(const std::vector<float>& samples);

// Starts a program (PATH searched) with the test's environment.
pid_t spawn(const std::vector<std::string>& argv);
// Ends it (SIGTERM) and reaps it; harmless when it has already ended.
void end_process(pid_t pid);
// Waits until it exits on its own (reaped); false after `seconds`.
bool wait_exit(pid_t pid, double seconds);

}  // namespace auro::test
