// Encoding and decoding with a loaded Tokenizer: added tokens are cut out of
// the raw text, the rest is normalised, cut again at normalised added tokens,
// split into words by Metaspace and each word encoded by the BPE model.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "mt/tokenizer_impl.h"
#include "util/utf8.h"

namespace auro::mt {
namespace {

struct Piece {
  std::string text;
  std::optional<std::uint32_t> id;  // set for an added token
  bool at_origin = false;           // starts at the very beginning of the input
};

// The character that ends at byte `end` (exclusive), with its start.
char32_t char_before(std::string_view s, std::size_t end, std::size_t& start) {
  // Steps back from the last byte over UTF-8 continuation bytes to the lead byte, so `end` must be
  // at least 1. In "aé" with end 3, start goes from 2 to 1, the lead byte of é.
  start = end - 1;
  while (start > 0 && utf8::is_continuation(static_cast<unsigned char>(s[start]))) --start;
  return utf8::decode_or_byte(s, start).code;
}

// White space is taken from the ICU White_Space property, so no-break and other Unicode spaces
// count as well as ASCII ones.
bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// A neighbour counts as part of a word if it is alphabetic, a join control, a mark, a decimal
// digit or connector punctuation such as '_'. Only the single_word rule of added tokens asks this.
bool is_word(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL) ||
         (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// A byte range [start, end) of the searched text and the added token id found there. The range
// also covers any white space taken in by lstrip or rstrip.
struct Match {
  std::size_t start;
  std::size_t end;
  std::uint32_t id;
};

// Leftmost-longest, non-overlapping matches of the patterns, then the added
// tokens' own rules: a single-word token next to a word character is dropped
// (its text stays ordinary text), lstrip/rstrip take in the white space beside it.
std::vector<Match> find_added(const Tokenizer::Impl& impl, std::string_view text,
                              const std::vector<AddedPattern>& patterns) {
  std::vector<Match> out;
  if (patterns.empty() || text.empty()) return out;
  std::size_t start_offset = 0;
  std::size_t pos = 0;
  // At each byte every pattern is tried, and only a strictly longer match replaces the best one,
  // so on equal length the earlier pattern wins. With patterns "<s>" and "<s>x" at "<s>xy", the
  // four-byte one is taken.
  while (pos < text.size()) {
    std::size_t best_len = 0;
    std::uint32_t best_id = 0;
    for (const AddedPattern& p : patterns) {
      if (p.text.size() > best_len && text.compare(pos, p.text.size(), p.text) == 0) {
        best_len = p.text.size();
        best_id = p.id;
      }
    }
    if (best_len == 0) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    std::size_t stop = pos + best_len;
    // pos moves past the match before the single_word check. A rejected match is therefore not
    // searched again for a shorter pattern inside it; its bytes stay ordinary text.
    pos = stop;
    const AddedToken& token = impl.added_by_id.at(best_id);
    if (token.single_word) {
      std::size_t at;
      // Both sides must be a text edge or a non-word character. For "a<x> b", 'a' is a word
      // character, so "<x>" is dropped.
      bool start_space = start == 0 || !is_word(char_before(text, start, at));
      bool stop_space = stop == text.size() || !is_word(utf8::decode_or_byte(text, stop).code);
      if (!start_space || !stop_space) continue;
    }
    if (token.lstrip) {
      // Walks back over white space one whole character at a time. In "A  <t>" start goes 3, 2, 1.
      // The max with start_offset keeps the range from reaching into the previous match.
      std::size_t s = start;
      while (s > 0) {
        std::size_t at;
        if (!is_space(char_before(text, s, at))) break;
        s = at;
      }
      start = std::max(s, start_offset);
    }
    if (token.rstrip) {
      while (stop < text.size()) {
        const utf8::Char ch = utf8::decode_or_byte(text, stop);
        if (!is_space(ch.code)) break;
        stop += ch.length;
      }
      // rstrip can move stop past pos, and pos follows so the white space taken in is not scanned
      // again. In "<t>  x", stop goes from 3 to 5.
      pos = std::max(pos, stop);
    }
    out.push_back({start, stop, best_id});
    start_offset = stop;
  }
  return out;
}

void split_at_added(const Tokenizer::Impl& impl, const Piece& piece, const std::vector<AddedPattern>& patterns,
                    std::vector<Piece>& out) {
  std::size_t offset = 0;
  auto emit = [&](std::size_t from, std::size_t to, std::optional<std::uint32_t> id) {
    if (to <= from) return;  // empty pieces vanish
    // Only the sub-piece at byte 0 of an at_origin piece keeps at_origin. Text after a leading
    // added token is therefore not at the origin.
    out.push_back(Piece{piece.text.substr(from, to - from), id, piece.at_origin && from == 0});
  };
  for (const Match& m : find_added(impl, piece.text, patterns)) {
    emit(offset, m.start, std::nullopt);
    // The added-token piece carries only its id into encode, so white space in its lstrip/rstrip
    // range produces no ids of its own.
    emit(m.start, m.end, m.id);
    offset = m.end;
  }
  emit(offset, piece.text.size(), std::nullopt);
}

// Hits are found left to right and the search resumes after each one, so inserted text is never
// searched. "aaa" with "aa"→"b" gives "ba".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos).append(to);
    pos = hit + from.size();
  }
  // pos is still 0 only when nothing matched (from is non-empty), and then text is kept without a
  // copy.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

Status replace_regex(std::string& text, const RegexCode& regex, const std::string& content) {
  pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
  if (mctx == nullptr) return fail("out of memory");
  // A pattern from a downloaded file must not run away on backtracking.
  pcre2_set_match_limit(mctx, 1'000'000);
  pcre2_set_depth_limit(mctx, 10'000);
  std::string out(text.size() + 64, '\0');
  PCRE2_SIZE out_len = out.size();
  int rc = 0;
  // With OVERFLOW_LENGTH, a buffer that is too small gives PCRE2_ERROR_NOMEMORY and sets out_len
  // to the size needed. The second pass then gets a buffer one byte larger than that.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out_len = out.size();
    // GLOBAL replaces every match; LITERAL inserts content exactly, with no $ references.
    rc = pcre2_substitute(regex.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                          nullptr, mctx, reinterpret_cast<PCRE2_SPTR>(content.data()), content.size(),
                          reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(out_len + 1, '\0');
  }
  pcre2_match_context_free(mctx);
  // Errors include hitting the match or depth limit. text is then left unchanged and the message
  // is returned.
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    return fail("Replace normalizer: " + std::string(reinterpret_cast<char*>(message)));
  }
  out.resize(out_len);
  text = std::move(out);
  return {};
}

// Trims white space one whole character at a time; the two loops meet but never cross, so
// all-space text becomes empty.
void strip(std::string& text, bool left, bool right) {
  std::size_t begin = 0, end = text.size();
  if (left) {
    while (begin < end) {
      const utf8::Char ch = utf8::decode_or_byte(text, begin);
      if (!is_space(ch.code)) break;
      begin += ch.length;
    }
  }
  if (right) {
    while (end > begin) {
      std::size_t at;
      if (!is_space(char_before(text, end, at))) break;
      end = at;
    }
  }
  text = text.substr(begin, end - begin);
}

// Metaspace: spaces become the replacement, a replacement goes in front as the
// scheme says, and each replacement starts a new word.
void metaspace_words(const Metaspace& m, const Piece& piece, std::vector<std::string>& words) {
  std::string text = piece.text;
  // Spaces are turned into the replacement before the prepend check, so text that begins with a
  // space already counts as starting with the replacement.
  replace_all(text, " ", m.replacement);
  bool starts = text.compare(0, m.replacement.size(), m.replacement) == 0;
  // always prepends to every piece, first only to the piece at the origin, and never to none.
  if (!starts && (m.scheme == PrependScheme::always || (m.scheme == PrependScheme::first && piece.at_origin))) {
    text.insert(0, m.replacement);
  }
  if (!m.split) {
    if (!text.empty()) words.push_back(std::move(text));
    return;
  }
  // Each word starts at a replacement and runs up to the next one; text before the first
  // replacement is a word of its own. "x▁y" gives "x", "▁y", and "▁▁a" gives "▁", "▁a".
  std::size_t begin = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t hit = text.find(m.replacement, pos);
    if (hit == std::string::npos) break;
    if (hit > begin) words.push_back(text.substr(begin, hit - begin));
    begin = hit;
    pos = hit + m.replacement.size();
  }
  if (begin < text.size()) words.push_back(text.substr(begin));
}

}  // namespace

// Steps run in file order, each on the previous step's output; a failing regex step ends the chain
// with its error.
Result<std::string> Tokenizer::Impl::normalize(std::string_view input) const {
  std::string text(input);
  for (const NormalizerStep& step : normalizer) {
    switch (step.kind) {
      case NormalizerStep::Kind::precompiled:
        text = step.charsmap->normalize(text);
        break;
      case NormalizerStep::Kind::replace_literal:
        replace_all(text, step.pattern, step.content);
        break;
      case NormalizerStep::Kind::replace_regex:
        if (auto st = replace_regex(text, *step.regex, step.content); !st) return fail(st.error());
        break;
      case NormalizerStep::Kind::strip:
        strip(text, step.left, step.right);
        break;
      case NormalizerStep::Kind::prepend:
        // Empty text stays empty, so an empty piece never turns into the prepended text alone.
        if (!text.empty()) text.insert(0, step.pattern);
        break;
    }
  }
  return text;
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto it = impl_->added_ids.find(std::string(token)); it != impl_->added_ids.end()) return it->second;
  // An added token's id wins over a vocabulary entry with the same text.
  return impl_->model.vocab.find(token);
}

Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text) const {
  if (!utf8::valid(text)) return fail("text is not valid UTF-8");
  try {
    std::vector<Piece> raw;
    // The first pass finds tokens with normalized=false in the raw text. Each ordinary piece
    // between them is then normalised on its own and searched for the normalised patterns, while
    // added-token pieces skip normalising.
    split_at_added(*impl_, Piece{std::string(text), std::nullopt, true}, impl_->raw_patterns, raw);
    std::vector<Piece> pieces;
    for (Piece& p : raw) {
      if (p.id) {
        pieces.push_back(std::move(p));
        continue;
      }
      auto norm = impl_->normalize(p.text);
      if (!norm) return fail(norm.error());
      split_at_added(*impl_, Piece{std::move(*norm), std::nullopt, p.at_origin}, impl_->normalized_patterns, pieces);
    }
    std::vector<std::uint32_t> ids;
    std::vector<std::string> words;
    for (const Piece& p : pieces) {
      if (p.id) {
        ids.push_back(*p.id);
        continue;
      }
      words.clear();
      // Without a pre-tokenizer the whole normalised piece goes to the model as one word.
      if (impl_->pre_tokenizer) {
        metaspace_words(*impl_->pre_tokenizer, p, words);
      } else {
        words.push_back(p.text);
      }
      for (const std::string& w : words) {
        // tokenize appends to ids, so the words' ids follow one another in text order.
        if (auto st = impl_->model.tokenize(w, ids); !st) return fail(st.error());
      }
    }
    return ids;
  } catch (const std::exception& e) {
    return fail(std::string("encoding failed: ") + e.what());
  }
}

Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special) const {
  try {
    std::vector<std::string_view> tokens;
    tokens.reserve(ids.size());
    for (std::uint32_t id : ids) {
      std::string_view text;
      // Added tokens are looked up before the vocabulary, so an id present in both decodes to the
      // added token's content.
      if (auto it = impl_->added_by_id.find(id); it != impl_->added_by_id.end()) {
        text = it->second.content;
      } else if (const std::string_view* v = impl_->model.vocab.text_of(id)) {
        text = *v;
      } else {
        continue;
      }
      // The test is on text, so a vocabulary id whose text equals a special token's content is
      // skipped too.
      if (skip_special && impl_->special.contains(std::string(text))) continue;
      tokens.push_back(text);
    }
    std::string out;
    // Without a decoder the tokens are joined with single spaces.
    if (!impl_->decoder) {
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(tokens[i]);
      }
      return out;
    }
    const Metaspace& m = *impl_->decoder;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string_view t = tokens[i];
      std::size_t pos = 0;
      // Each replacement becomes a space and other bytes are copied as they are. With scheme
      // always, "▁Hello" "▁world" gives "Hello world"; with never, " Hello world".
      while (pos < t.size()) {
        if (t.compare(pos, m.replacement.size(), m.replacement) == 0) {
          // In the first token every replacement goes, not only a leading one.
          if (!(i == 0 && m.scheme != PrependScheme::never)) out.push_back(' ');
          pos += m.replacement.size();
        } else {
          out.push_back(t[pos]);
          ++pos;
        }
      }
    }
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("decoding failed: ") + e.what());
  }
}

}  // namespace auro::mt
