// Our reader of a Hugging Face `tokenizer.json` of the kind the translation
// model ships: a BPE model with a Metaspace pre-tokenizer and decoder, a
// normaliser made of Precompiled / Replace / Strip / Prepend steps, and added
// tokens (the special tokens and the language codes such as "rus_Cyrl").
// Encoding and decoding give the same ids and text as the reference library
// for such files; other component types are refused with an error when the
// file is read, never guessed at.
//
// The file is downloaded, so every malformed or hostile input gives an error
// text and never a crash or an unbounded allocation.
//
// A Tokenizer is immutable after loading: its const members may be called
// from several threads at once. Move-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro::mt {

class Tokenizer {
 public:
  // Reads the file whole and builds the tokenizer. The error texts are ours
  // (English, naming what is wrong and where), like the reference library's.
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  static Result<Tokenizer> from_json(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The id of a token by its exact text: added tokens first, then the vocabulary.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;

  // The ids of `text` (UTF-8) without special tokens around it. Added tokens
  // written in the text are found and give their own ids.
  Result<std::vector<std::uint32_t>> encode(std::string_view text) const;

  // The text of `ids`; with `skip_special` the special tokens are left out.
  // Ids that name no token are skipped.
  Result<std::string> decode(std::span<const std::uint32_t> ids, bool skip_special) const;

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace auro::mt
