// A stand-in for libFuzzer's driver where clang's cannot be used: it replays
// every corpus file through LLVMFuzzerTestOneInput, then mutates random corpus
// entries (byte flips, inserts, deletions, splices of two entries, cuts) for
// a bounded time. Usage: fuzz_driver [-seconds=N] [-seed=N] FILE_OR_DIR...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Supplied by the fuzz target linked with this driver; its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  unsigned seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A prefix test through rfind at position 0; 9 and 6 are the lengths of the two prefixes.
    if (arg.rfind("-seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(9));
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = static_cast<unsigned>(std::stoul(arg.substr(6)));
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) corpus.push_back(read(e.path()));
      }
    } else {
      corpus.push_back(read(arg));
    }
  }
  // With no inputs, a single empty input keeps the mutation loop from indexing an empty corpus.
  if (corpus.empty()) corpus.push_back("");
  for (const std::string& input : corpus) run(input);

  std::mt19937 rng(seed);
  // Returns a uniform value from 0 to n-1, or 0 when n is 0, so empty strings need no special
  // case.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string input = corpus[pick(corpus.size())];
    // Each mutated input gets 1 to 8 edits.
    int edits = 1 + static_cast<int>(pick(8));
    for (int k = 0; k < edits; ++k) {
      switch (pick(6)) {
        case 0:
          // Flips one random bit of one random byte.
          if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
          break;
        case 1:
          // The position may equal the size, which appends the byte.
          input.insert(pick(input.size() + 1), 1, static_cast<char>(pick(256)));
          break;
        case 2:
          // Removes 1 to 16 bytes; erase stops at the end of the string.
          if (!input.empty()) input.erase(pick(input.size()), 1 + pick(16));
          break;
        case 3: {
          const std::string& other = corpus[pick(corpus.size())];
          // from may equal the other entry's size, where substr gives an empty string; the splice
          // takes at most 63 bytes.
          std::size_t from = pick(other.size() + 1);
          input.insert(pick(input.size() + 1), other.substr(from, pick(64)));
          break;
        }
        case 4:
          // Cuts the input to a random length from 0 up to its current size.
          input.resize(pick(input.size() + 1));
          break;
        default:
          if (!input.empty()) {
            // Inserts one of these fixed tokens at a random position.
            static const char* tokens[] = {"{", "}", "[", "]", "\"", ",", ":", "\\u", "null", "1e9", "-1",
                                           "\xD0", "\xE2\x96\x81", "<0x41>", "Precompiled", "4294967295"};
            input.insert(pick(input.size() + 1), tokens[pick(sizeof tokens / sizeof *tokens)]);
          }
      }
    }
    run(input);
    ++runs;
  }
  // Reaching this line means no run ended the process; the time printed is the requested limit,
  // not a measured one.
  std::printf("fuzz driver: %zu corpus inputs, %zu mutated runs in %.1f s, no failure\n", corpus.size(), runs,
              seconds);
  return 0;
}
