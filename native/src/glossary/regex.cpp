#include "glossary/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>
#include <string>

#include "util/utf8.h"

namespace auro {
namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Length of the character that starts at `at`: 1 for ASCII and for a byte
// that starts no well-formed sequence, so a search always moves forward.
std::size_t char_length(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (utf8::is_continuation(lead)) return 1;
  std::size_t len = utf8::lead_length(lead);
  if (at + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if (!utf8::is_continuation(static_cast<unsigned char>(text[at + k]))) return 1;
  }
  return len;
}

}  // namespace

void Regex::CodeFree::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, Case letter_case, Jit jit) {
  // MATCH_INVALID_UTF lets untrusted text be searched without a validity
  // check failing the whole search.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  if (letter_case == Case::kIgnore) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &error_offset, nullptr);
  if (code == nullptr) {
    return fail(error_text(error) + " at offset " + std::to_string(error_offset));
  }
  // Without JIT support the interpreter runs the same pattern; nothing to report.
  if (jit == Jit::kYes) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(std::unique_ptr<pcre2_code, CodeFree>(code), std::string(pattern));
}

Regex::Searcher::Searcher(const Regex& regex, std::string_view text)
    : regex_(regex),
      text_(text),
      match_data_(pcre2_match_data_create_from_pattern(regex.code_.get(), nullptr)) {
  if (match_data_ == nullptr) throw std::bad_alloc();
}

Regex::Searcher::~Searcher() { pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_)); }

bool Regex::Searcher::next(RegexMatch& match) {
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
  while (!done_) {
    if (offset_ > text_.size()) break;
    // After an empty match, first look for a non-empty one at the same place
    // (as Perl does), and only then step over one character.
    uint32_t options = after_empty_ ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    int rc = pcre2_match(regex_.code_.get(), subject, text_.size(), offset_, options, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH && after_empty_) {
      after_empty_ = false;
      if (offset_ >= text_.size()) break;
      offset_ += char_length(text_, offset_);
      continue;
    }
    if (rc < 0) break;  // no match, or a resource limit: no further matches
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    match.begin = ov[0];
    match.end = ov[1];
    match.group1 = {};
    if (rc > 1 && ov[2] != PCRE2_UNSET) match.group1 = text_.substr(ov[2], ov[3] - ov[2]);
    after_empty_ = match.begin == match.end;
    offset_ = match.end;
    return true;
  }
  done_ = true;
  return false;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  for_each_match(text, [&](const RegexMatch& m) {
    out.append(text, copied, m.begin - copied);
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      if (c == '$' && i + 1 < replacement.size()) {
        if (replacement[i + 1] == '$') {
          out.push_back('$');
          ++i;
          continue;
        }
        if (replacement.substr(i + 1, 1) == "1") {
          out.append(m.group1);
          ++i;
          continue;
        }
        if (replacement.substr(i + 1, 3) == "{1}") {
          out.append(m.group1);
          i += 3;
          continue;
        }
      }
      out.push_back(c);
    }
    copied = m.end;
  });
  out.append(text, copied);
  return out;
}

}  // namespace auro
