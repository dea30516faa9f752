// Reading tokenizer.json into a Tokenizer. The vocabulary and the merges are
// read by the JsonScanner straight into their tables; everything else is small
// and goes through nlohmann.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mt/json_scanner.h"
#include "mt/tokenizer_impl.h"
#include "util/utf8.h"

namespace auro::mt {
namespace {

using nlohmann::json;

// Files larger than this are not a tokenizer of ours (the real one is 17 MB).
constexpr std::size_t kMaxFileBytes = 256u << 20;

// The file type and size are checked on the open descriptor before any allocation, then exactly
// st_size bytes are read.
Result<std::string> read_whole(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return fail(path.string() + ": file too large");
  }
  std::string data;
  int err = 0;
  bool shrank = false;
  // Read straight into the string, without first clearing 17 MB.
  data.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [&](char* buf, std::size_t size) {
    std::size_t done = 0;
    // Short reads are continued, and a read interrupted by a signal (EINTR) is retried.
    while (done < size) {
      ssize_t n = ::read(fd, buf + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 means end of file before st_size bytes, which is treated as the file having
      // shrunk. A negative return keeps its errno.
      if (n <= 0) {
        err = n < 0 ? errno : 0;
        shrank = n == 0;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // The returned count becomes the string's length, so on a failed read only the bytes read are
    // kept.
    return done;
  });
  ::close(fd);
  if (err != 0) return fail(path.string() + ": " + std::strerror(err));
  if (shrank) return fail(path.string() + ": file shrank while reading");
  return data;
}

// Decodes standard padded base64; the length must be a multiple of four, and empty input gives
// empty output.
Result<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return fail("precompiled_charsmap: invalid base64 length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // '=' is accepted only in the last quartet at positions 2 and 3, and no data character may
      // follow it. "A===" and "AB=C" are refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return fail("precompiled_charsmap: invalid base64");
        v[k] = value(c);
        if (v[k] < 0) return fail("precompiled_charsmap: invalid base64");
      }
    }
    // Four 6-bit values make 24 bits, and each '=' drops one output byte. For "QQ==", v is 16, 16,
    // 0, 0, triple is 0x410000, and pad 2 leaves the one byte 0x41.
    std::uint32_t triple = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                           (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>(triple >> 16));
    if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  return out;
}

// Gives null both when obj is not an object and when the key is absent, so callers need one check.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A missing or null key gives the fallback; any non-boolean value is an error naming the key.
Result<bool> bool_member(const json& obj, const char* key, bool fallback) {
  const json* v = member(obj, key);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_boolean()) return fail(std::string("`") + key + "` must be a boolean");
  return v->get<bool>();
}

Result<std::string> type_of(const json& obj, const char* what) {
  const json* t = member(obj, "type");
  if (t == nullptr || !t->is_string()) return fail(std::string(what) + " without a type");
  return t->get<std::string>();
}

// Nested Sequences are flattened into one flat list of steps in file order, with depth capped at
// 16 so hostile nesting cannot exhaust the stack. Each other type adds exactly one step.
Status add_normalizer(const json& node, std::vector<NormalizerStep>& steps, int depth) {
  if (depth > 16) return fail("normalizer nested too deep");
  auto type = type_of(node, "normalizer");
  if (!type) return fail(type.error());
  NormalizerStep step;
  if (*type == "Sequence") {
    const json* list = member(node, "normalizers");
    if (list == nullptr || !list->is_array()) return fail("Sequence normalizer without `normalizers`");
    for (const json& child : *list) {
      if (auto st = add_normalizer(child, steps, depth + 1); !st) return st;
    }
    return {};
  }
  if (*type == "Precompiled") {
    const json* blob = member(node, "precompiled_charsmap");
    if (blob == nullptr || !blob->is_string()) return fail("Precompiled normalizer without a charsmap");
    auto bytes = base64_decode(blob->get_ref<const std::string&>());
    if (!bytes) return fail(bytes.error());
    auto map = PrecompiledCharsmap::parse(*bytes);
    if (!map) return fail(map.error());
    step.kind = NormalizerStep::Kind::precompiled;
    step.charsmap = std::make_shared<PrecompiledCharsmap>(std::move(*map));
  } else if (*type == "Replace") {
    const json* pattern = member(node, "pattern");
    const json* content = member(node, "content");
    if (content == nullptr || !content->is_string() || pattern == nullptr || !pattern->is_object()) {
      return fail("Replace normalizer needs `pattern` and `content`");
    }
    step.content = content->get<std::string>();
    // When pattern holds both forms, String is used.
    if (const json* s = member(*pattern, "String"); s != nullptr && s->is_string()) {
      step.kind = NormalizerStep::Kind::replace_literal;
      step.pattern = s->get<std::string>();
    } else if (const json* r = member(*pattern, "Regex"); r != nullptr && r->is_string()) {
      step.kind = NormalizerStep::Kind::replace_regex;
      const std::string& text = r->get_ref<const std::string&>();
      int code = 0;
      PCRE2_SIZE at = 0;
      // The shared RegexCode frees the compiled code in its destructor. If compiling fails, code
      // is null and nothing is freed.
      auto regex = std::make_shared<RegexCode>();
      regex->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                  PCRE2_UTF | PCRE2_UCP, &code, &at, nullptr);
      if (regex->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        return fail("Replace normalizer: bad regex: " + std::string(reinterpret_cast<char*>(message)));
      }
      step.regex = std::move(regex);
    } else {
      return fail("Replace normalizer: `pattern` must hold `String` or `Regex`");
    }
  } else if (*type == "Strip") {
    auto left = bool_member(node, "strip_left", false);
    auto right = bool_member(node, "strip_right", false);
    if (!left) return fail(left.error());
    if (!right) return fail(right.error());
    step.kind = NormalizerStep::Kind::strip;
    step.left = *left;
    step.right = *right;
  } else if (*type == "Prepend") {
    const json* text = member(node, "prepend");
    if (text == nullptr || !text->is_string()) return fail("Prepend normalizer without `prepend`");
    step.kind = NormalizerStep::Kind::prepend;
    step.pattern = text->get<std::string>();
  } else {
    return fail("unsupported normalizer type `" + *type + "`");
  }
  steps.push_back(std::move(step));
  return {};
}

Result<std::optional<Metaspace>> read_metaspace(const json& node, const char* what) {
  // A null node means no pre-tokenizer or decoder, and the caller's optional stays empty.
  if (node.is_null()) return std::optional<Metaspace>{};
  auto type = type_of(node, what);
  if (!type) return fail(type.error());
  if (*type != "Metaspace") return fail(std::string("unsupported ") + what + " type `" + *type + "`");
  Metaspace m;
  const json* rep = member(node, "replacement");
  if (rep == nullptr || !rep->is_string()) return fail("Metaspace without `replacement`");
  m.replacement = rep->get<std::string>();
  // The replacement must be non-empty valid UTF-8 and equal to its own one-character prefix.
  if (m.replacement.empty() || !utf8::valid(m.replacement) ||
      utf8::prefix(m.replacement, 1).size() != m.replacement.size()) {
    return fail("Metaspace `replacement` must be one character");
  }
  if (const json* scheme = member(node, "prepend_scheme"); scheme != nullptr && !scheme->is_null()) {
    if (!scheme->is_string()) return fail("Metaspace `prepend_scheme` must be a string");
    const std::string& s = scheme->get_ref<const std::string&>();
    if (s == "always") m.scheme = PrependScheme::always;
    else if (s == "first") m.scheme = PrependScheme::first;
    else if (s == "never") m.scheme = PrependScheme::never;
    else return fail("unknown Metaspace prepend_scheme `" + s + "`");
  }
  // This is read after prepend_scheme. false is accepted only when the scheme is already never;
  // since the default is always, false without a prepend_scheme is refused. true changes nothing.
  if (const json* add = member(node, "add_prefix_space"); add != nullptr && !add->is_null()) {
    if (!add->is_boolean()) return fail("Metaspace `add_prefix_space` must be a boolean");
    if (!add->get<bool>()) {
      if (m.scheme != PrependScheme::never) return fail("add_prefix_space does not match declared prepend_scheme");
      m.scheme = PrependScheme::never;
    }
  }
  // split defaults to true when absent or null.
  auto split = bool_member(node, "split", true);
  if (!split) return fail(split.error());
  m.split = *split;
  return std::optional<Metaspace>(std::move(m));
}

Status read_added_tokens(const json& list, std::vector<AddedToken>& out) {
  // A null or absent list means no added tokens.
  if (list.is_null()) return {};
  if (!list.is_array()) return fail("`added_tokens` must be an array");
  for (const json& item : list) {
    AddedToken t;
    const json* id = member(item, "id");
    const json* content = member(item, "content");
    if (id == nullptr || !id->is_number_unsigned() || content == nullptr || !content->is_string()) {
      return fail("added token without `id` or `content`");
    }
    // The id must be an unsigned JSON integer no larger than kMaxTokenId before it is narrowed to
    // 32 bits. The id stored here is later replaced by install_added_tokens.
    if (id->get<std::uint64_t>() > kMaxTokenId) return fail("added token id is too large");
    t.id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
    t.content = content->get<std::string>();
    auto special = bool_member(item, "special", false);
    if (!special) return fail(special.error());
    t.special = *special;
    // The list is built after t.special is set, so normalized defaults to the opposite of special;
    // special tokens are matched in raw text unless the file says otherwise.
    for (auto [key, field, fallback] : {std::tuple{"single_word", &t.single_word, false},
                                        std::tuple{"lstrip", &t.lstrip, false},
                                        std::tuple{"rstrip", &t.rstrip, false},
                                        std::tuple{"normalized", &t.normalized, !t.special}}) {
      auto v = bool_member(item, key, fallback);
      if (!v) return fail(v.error());
      *field = *v;
    }
    out.push_back(std::move(t));
  }
  return {};
}

// The model object, read by the scanner; vocab and merges go straight into tables.
Status read_model(JsonScanner& in, BpeModel& model) {
  if (!in.expect('{')) return fail(in.error());
  bool first = true;
  std::string key;
  std::string left, right, joined;
  bool have_vocab = false;
  std::vector<std::pair<std::string, std::string>> merge_texts;
  bool have_merges = false;
  std::size_t merge_count = 0;
  std::string scratch;
  // A merge needs its left part, its right part and their concatenation all in the vocabulary. Its
  // rank is its position in the merges list, so earlier merges rank first.
  auto resolve = [&](const std::string& a, const std::string& b, std::size_t rank) -> Status {
    auto a_id = model.vocab.find(a);
    if (!a_id) return fail("Token `" + a + "` out of vocabulary");
    auto b_id = model.vocab.find(b);
    if (!b_id) return fail("Token `" + b + "` out of vocabulary");
    scratch.assign(a).append(b);
    auto new_id = model.vocab.find(scratch);
    if (!new_id) return fail("Token `" + scratch + "` out of vocabulary");
    model.merges.add(*a_id, *b_id, static_cast<std::uint32_t>(rank), *new_id);
    return {};
  };
  while (in.next_key(first, key)) {
    if (key == "vocab") {
      // About one token per 40 bytes of file in the real one: size the tables once.
      model.vocab.reserve(std::max<std::size_t>(4096, in.size() / 40), in.size() / 8);
      if (!in.expect('{')) break;
      bool vfirst = true;
      std::string token;
      while (in.next_key(vfirst, token)) {
        std::uint32_t id;
        if (!in.read_u32(id)) break;
        if (auto st = model.vocab.add(token, id); !st) return st;
      }
      // have_vocab is set only when the scanner is still fine after the table, so a malformed
      // vocabulary falls through to the error at the end.
      have_vocab = in.ok();
    } else if (key == "merges") {
      // Merges need the vocabulary. It usually comes first and then each merge
      // is resolved at once; otherwise the texts wait for the end of the model.
      if (!in.expect('[')) break;
      model.merges.reserve(std::max<std::size_t>(model.vocab.size(), 4096));
      bool mfirst = true;
      while (in.next_element(mfirst)) {
        // Merges come either as one string "a b", split at the first space, or as a two-string
        // array ["a", "b"].
        if (in.peek() == '"') {
          if (!in.read_string(joined)) break;
          std::size_t space = joined.find(' ');
          if (space == std::string::npos) {
            // The line number is the merge's 1-based position in the list.
            return fail("Merges text file invalid at line " + std::to_string(merge_count + 1));
          }
          left.assign(joined, 0, space);
          right.assign(joined, space + 1);
        } else if (!in.expect('[') || !in.read_string(left) || !in.expect(',') || !in.read_string(right) ||
                   !in.expect(']')) {
          break;
        }
        if (have_vocab) {
          if (auto st = resolve(left, right, merge_count); !st) return st;
        } else {
          merge_texts.emplace_back(left, right);
        }
        ++merge_count;
      }
      have_merges = in.ok();
    } else {
      // Every other key is cut out as a raw slice and parsed by nlohmann; keys not named below are
      // accepted and ignored.
      std::string_view slice;
      if (!in.skip_value(&slice)) break;
      json value = json::parse(slice.begin(), slice.end(), nullptr, false);
      if (value.is_discarded()) return fail("model: bad value of `" + key + "`");
      if (key == "type") {
        if (!value.is_string() || value.get<std::string>() != "BPE") return fail("unsupported model type (only BPE)");
      } else if (key == "unk_token") {
        if (value.is_string()) model.options.unk_token = value.get<std::string>();
        else if (!value.is_null()) return fail("model: `unk_token` must be a string");
      } else if (key == "fuse_unk" || key == "byte_fallback" || key == "ignore_merges") {
        // continue moves on to the next key of the model object, leaving the option at its
        // default.
        if (value.is_null()) continue;
        if (!value.is_boolean()) return fail("model: `" + key + "` must be a boolean");
        bool b = value.get<bool>();
        (key == "fuse_unk" ? model.options.fuse_unk : key == "byte_fallback" ? model.options.byte_fallback
                                                                             : model.options.ignore_merges) = b;
      } else if (key == "dropout") {
        // dropout is accepted only as null or the number 0.
        if (!value.is_null() && !(value.is_number() && value.get<double>() == 0.0)) {
          return fail("model: BPE dropout is not supported");
        }
      } else if (key == "continuing_subword_prefix" || key == "end_of_word_suffix") {
        if (!value.is_null()) return fail("model: `" + key + "` is not supported");
      }
    }
  }
  if (!in.ok()) return fail(in.error());
  if (!have_vocab || !have_merges) return fail("Missing vocab/merges");
  model.vocab.finish();
  // Merges that came before the vocabulary are resolved here in file order, keeping their ranks.
  for (std::size_t rank = 0; rank < merge_texts.size(); ++rank) {
    if (auto st = resolve(merge_texts[rank].first, merge_texts[rank].second, rank); !st) return st;
  }
  return {};
}

// Ids and matching patterns of the added tokens, assigned as the reference does.
Status install_added_tokens(Tokenizer::Impl& impl, const std::vector<AddedToken>& tokens) {
  // special_order keeps the first occurrence of each non-empty special content, in file order.
  std::vector<std::string> special_order;
  for (const AddedToken& t : tokens) {
    if (t.special && !t.content.empty() && impl.special.insert(t.content).second) special_order.push_back(t.content);
  }
  // The id in the file is not used. A content seen before keeps its id, a content in the
  // vocabulary takes the vocabulary id, and others get ids counting up from the vocabulary size.
  // With 1000 entries, "<a>" new, "<b>" at id 5 and "<a>" again give 1000, 5, 1000.
  std::uint32_t next_id = static_cast<std::uint32_t>(impl.model.vocab.size());
  std::vector<std::string> plain_order;
  for (const AddedToken& t : tokens) {
    if (t.content.empty()) continue;
    std::uint32_t id;
    if (auto it = impl.added_ids.find(t.content); it != impl.added_ids.end()) {
      id = it->second;
    } else if (auto vid = impl.model.vocab.find(t.content)) {
      id = *vid;
    } else {
      if (next_id > kMaxTokenId) return fail("too many added tokens");
      id = next_id++;
    }
    impl.added_ids[t.content] = id;
    AddedToken stored = t;
    stored.id = id;
    // A repeated content overwrites the entry, so the last occurrence's flags are the ones kept.
    impl.added_by_id[id] = stored;
    if (!impl.special.contains(t.content)) plain_order.push_back(t.content);
  }
  auto add_pattern = [&](const std::string& content) -> Status {
    std::uint32_t id = impl.added_ids.at(content);
    const AddedToken& t = impl.added_by_id.at(id);
    // Tokens with normalized=false are matched in the raw text. Others are matched by their
    // normalised content, so the normaliser must already be installed. A content that normalises
    // to nothing gets no pattern.
    if (!t.normalized) {
      impl.raw_patterns.push_back({content, id});
      return {};
    }
    auto norm = impl.normalize(content);
    if (!norm) return fail(norm.error());
    if (!norm->empty()) impl.normalized_patterns.push_back({*norm, id});
    return {};
  };
  // Special patterns come first; because find_added keeps the earlier pattern on equal length, a
  // special token wins such ties.
  for (const std::string& c : special_order) {
    if (auto st = add_pattern(c); !st) return st;
  }
  for (const std::string& c : plain_order) {
    if (auto st = add_pattern(c); !st) return st;
  }
  return {};
}

Result<Tokenizer::Impl*> read_json(std::string_view text, std::unique_ptr<Tokenizer::Impl>& impl) {
  // The whole file is checked as UTF-8 up front, so later strings taken from it are valid UTF-8.
  if (!utf8::valid(text)) return fail("tokenizer.json is not UTF-8");
  JsonScanner in(text);
  if (!in.expect('{')) return fail("tokenizer.json: " + in.error());
  bool first = true;
  std::string key;
  bool have_model = false;
  std::vector<AddedToken> added;
  json normalizer_node, pre_node, decoder_node;
  while (in.next_key(first, key)) {
    // Only the model is read by the scanner in place. Other values are skipped as slices and
    // parsed only for the keys listed below.
    if (key == "model") {
      if (auto st = read_model(in, impl->model); !st) return fail("tokenizer.json: " + st.error());
      have_model = true;
      continue;
    }
    std::string_view slice;
    if (!in.skip_value(&slice)) break;
    if (key != "version" && key != "truncation" && key != "padding" && key != "added_tokens" &&
        key != "normalizer" && key != "pre_tokenizer" && key != "decoder") {
      continue;  // post_processor and unknown keys play no part in our encoding
    }
    json value = json::parse(slice.begin(), slice.end(), nullptr, false);
    if (value.is_discarded()) return fail("tokenizer.json: bad value of `" + key + "`");
    if (key == "version") {
      if (!value.is_string() || value.get<std::string>() != "1.0") return fail("Unknown tokenizer version");
    } else if (key == "truncation" || key == "padding") {
      if (!value.is_null()) return fail("tokenizer.json: `" + key + "` is not supported");
    } else if (key == "added_tokens") {
      if (auto st = read_added_tokens(value, added); !st) return fail("tokenizer.json: " + st.error());
    } else if (key == "normalizer") {
      normalizer_node = std::move(value);
    } else if (key == "pre_tokenizer") {
      pre_node = std::move(value);
    } else {
      decoder_node = std::move(value);
    }
  }
  if (!in.ok()) return fail("tokenizer.json: " + in.error());
  // After the top-level object only the end of the input is allowed.
  if (in.peek() != 0) return fail("tokenizer.json: trailing characters at byte " + std::to_string(in.offset()));
  if (!have_model) return fail("tokenizer.json: no model");
  // The components are built only after the whole object is read, so key order in the file does
  // not matter. The normaliser must come before install_added_tokens, which normalises token
  // contents.
  if (!normalizer_node.is_null()) {
    if (auto st = add_normalizer(normalizer_node, impl->normalizer, 0); !st) return fail("tokenizer.json: " + st.error());
  }
  auto pre = read_metaspace(pre_node, "pre_tokenizer");
  if (!pre) return fail("tokenizer.json: " + pre.error());
  impl->pre_tokenizer = std::move(*pre);
  auto dec = read_metaspace(decoder_node, "decoder");
  if (!dec) return fail("tokenizer.json: " + dec.error());
  impl->decoder = std::move(*dec);
  if (auto st = install_added_tokens(*impl, added); !st) return fail("tokenizer.json: " + st.error());
  // On success the pointer is returned, and ownership stays with the caller's unique_ptr.
  return impl.get();
}

}  // namespace

RegexCode::~RegexCode() {
  if (code != nullptr) pcre2_code_free(code);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
  try {
    // The Impl is filled in place and moved into the Tokenizer only after every part has been read
    // without error.
    auto impl = std::make_unique<Impl>();
    auto done = read_json(json_text, impl);
    if (!done) return fail(done.error());
    return Tokenizer(std::move(impl));
  } catch (const std::exception& e) {
    // Only allocation failures can land here; the reader checks types itself.
    return fail(std::string("tokenizer.json: ") + e.what());
  }
}

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  // The whole file is read into memory and parsed like any JSON text, so its errors carry the path
  // while parse errors carry the tokenizer.json prefix.
  auto data = read_whole(path);
  if (!data) return fail(data.error());
  return from_json(*data);
}

}  // namespace auro::mt
