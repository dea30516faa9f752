// Prints the load time of a tokenizer.json of the real model's size and the
// encoding speed of our reader, beside the reference tokenizer's figures on
// the same file and text (run through node).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mt/tokenizer.h"

// Loads the tokenizer three times and keeps the fastest load to damp noise, then encodes every
// non-empty line of the text file 20 times with the last loaded tokenizer.
int main() {
  const std::filesystem::path file = AURO_BENCH_TOKENIZER;
  const std::filesystem::path text_file = AURO_BENCH_TEXT;
  std::vector<std::string> lines;
  {
    std::ifstream in(text_file);
    for (std::string line; std::getline(in, line);) {
      // Empty lines are skipped, so the phrase count is the number of non-empty lines.
      if (!line.empty()) lines.push_back(line);
    }
  }
  double best_ms = 1e300;
  std::optional<auro::mt::Tokenizer> tokenizer;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto t = auro::mt::Tokenizer::from_file(file);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!t) {
      std::fprintf(stderr, "load failed: %s\n", t.error().c_str());
      return 1;
    }
    best_ms = std::min(best_ms, ms);
    tokenizer.emplace(std::move(*t));
  }
  std::size_t bytes = 0, tokens = 0;
  auto t1 = std::chrono::steady_clock::now();
  for (int round = 0; round < 20; ++round) {
    for (const std::string& line : lines) {
      auto ids = tokenizer->encode(line);
      // Any encode failure ends the run with status 1 before anything is printed.
      if (!ids) return 1;
      tokens += ids->size();
      bytes += line.size();
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();

  std::printf("tokenizer.json: %s (%.1f MB)\n", file.c_str(),
              static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  std::printf("%-12s %12s %16s %10s %10s\n", "", "load ms", "phrases/s", "MB/s", "tokens");
  // Phrases per second is lines × 20 divided by the encoding time; MB/s counts input bytes in
  // decimal megabytes.
  std::printf("%-12s %12.1f %16.0f %10.2f %10zu\n", "ours", best_ms, lines.size() * 20 / seconds,
              static_cast<double>(bytes) / seconds / 1e6, tokens);
  // Every path is wrapped in double quotes so paths with spaces survive the shell.
  std::string command = std::string("\"") + AURO_NODE + "\" \"" + AURO_REFERENCE_BENCH + "\" \"" + file.string() +
                        "\" \"" + text_file.string() + "\" \"" + AURO_NODE_MODULES_DIR + "\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512] = {0};
  std::string answer;
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
  if (pipe != nullptr) ::pclose(pipe);
  double load = 0, phrases = 0, mb = 0;
  std::size_t ref_tokens = 0;
  // Expects the output to start with a JSON object holding exactly these keys in this order, with
  // no spaces; anything else is printed raw.
  if (std::sscanf(answer.c_str(), "{\"load_ms\":%lf,\"phrases_per_s\":%lf,\"mb_per_s\":%lf,\"tokens\":%zu", &load,
                  &phrases, &mb, &ref_tokens) == 4) {
    std::printf("%-12s %12.1f %16.0f %10.2f %10zu\n", "reference", load, phrases, mb, ref_tokens);
  } else {
    std::printf("reference: no figures (%s)\n", answer.c_str());
  }
  return 0;
}
