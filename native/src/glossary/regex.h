// A compiled PCRE2 pattern for UTF-8 text, with Unicode meanings of \b, \w,
// \s and \d, "$" only at the very end, and alternation tried in written order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

struct pcre2_real_code_8;

namespace auro {

// One match: byte offsets into the searched text, and group 1 when the
// pattern has one and it took part (otherwise an empty view).
struct RegexMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view group1;
};

// Move-only; a compiled pattern is immutable, so one instance may be used by
// any number of threads at once (each search makes its own match data).
// Text that is not valid UTF-8 is searched too: an ill-formed byte matches
// nothing and is never split from its neighbours.
class Regex {
 public:
  enum class Case { kSensitive, kIgnore };
  // Machine-code compilation costs more than it saves for a pattern that is
  // used for one scan or two (a large alternation: about 1.5 ms against a few
  // tens of microseconds of interpreted searching); it pays for long-lived ones.
  enum class Jit { kYes, kNo };

  // Compiles `pattern` (UTF-8). Fails with the engine's message. With
  // Jit::kYes the pattern is also compiled to machine code where the engine
  // supports it (the results are the same either way).
  static Result<Regex> compile(std::string_view pattern, Case letter_case = Case::kSensitive,
                               Jit jit = Jit::kYes);

  Regex(Regex&&) noexcept = default;
  Regex& operator=(Regex&&) noexcept = default;
  ~Regex();

  // The pattern text as it was compiled.
  const std::string& source() const { return source_; }

  // Calls `visit(const RegexMatch&)` for every match, leftmost first, never
  // overlapping; after an empty match the next search starts one character
  // further on.
  template <class Visit>
  void for_each_match(std::string_view text, Visit&& visit) const;

  // Every match (as for_each_match finds them) replaced by `replacement`, in
  // which "$1" or "${1}" stands for the text of group 1 and "$$" for a dollar
  // sign; every other character is copied as it stands.
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct CodeFree {
    void operator()(pcre2_real_code_8* code) const;
  };
  struct Searcher;

  Regex(std::unique_ptr<pcre2_real_code_8, CodeFree> code, std::string source)
      : code_(std::move(code)), source_(std::move(source)) {}

  std::unique_ptr<pcre2_real_code_8, CodeFree> code_;
  std::string source_;
};

// Iterates the matches of one search; holds the engine's per-search state.
struct Regex::Searcher {
  Searcher(const Regex& regex, std::string_view text);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;
  // The next match, or false when there is none.
  bool next(RegexMatch& match);

 private:
  const Regex& regex_;
  std::string_view text_;
  void* match_data_;
  std::size_t offset_ = 0;
  bool after_empty_ = false;
  bool done_ = false;
};

template <class Visit>
void Regex::for_each_match(std::string_view text, Visit&& visit) const {
  Searcher searcher(*this, text);
  RegexMatch match;
  while (searcher.next(match)) visit(static_cast<const RegexMatch&>(match));
}

}  // namespace auro
