// The BPE model of tokenizer.json: the vocabulary (token text <-> id) and the
// ranked merges, in flat open-addressing tables so that a vocabulary of a
// quarter million tokens loads in milliseconds.
//
// Built once by the tokenizer reader, then only read: all const members are
// safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro::mt {

// Ids above this are refused when reading a file: the id -> token table is a
// flat array, and a damaged file must not make it huge.
inline constexpr std::uint32_t kMaxTokenId = (1u << 22) - 1;

class Vocab {
 public:
  void reserve(std::size_t tokens, std::size_t bytes);
  // Adds or replaces (a later duplicate text wins, as in a JSON map).
  Status add(std::string_view token, std::uint32_t id);
  std::optional<std::uint32_t> find(std::string_view token) const;
  // Null when no token has this id.
  const std::string_view* text_of(std::uint32_t id) const;
  std::size_t size() const { return count_; }
  // Builds the id -> text table; call once after the last add().
  void finish();

 private:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t id;
  };
  std::string_view entry_text(const Entry& e) const {
    return std::string_view(arena_).substr(e.offset, e.length);
  }
  void grow();
  // Where `token` stands, or the empty slot where it would go, with the tag
  // its slot carries.
  struct Probe {
    std::size_t at;
    std::uint64_t tag;
  };
  Probe probe(std::string_view token) const;

  std::string arena_;
  std::vector<Entry> entries_;
  // Per slot: entry index + 1 in the low half (0 = empty) and the top bits of
  // the key's hash in the high half, so most misses never touch the entry.
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  std::vector<std::string_view> by_id_;  // built by finish()
  std::vector<bool> has_id_;
};

class MergeTable {
 public:
  void reserve(std::size_t merges);
  // A later merge of the same pair replaces the earlier one (rank and result).
  void add(std::uint32_t left, std::uint32_t right, std::uint32_t rank, std::uint32_t result);
  // Rank and result id of merging `left` with `right`.
  bool find(std::uint32_t left, std::uint32_t right, std::uint32_t& rank, std::uint32_t& result) const;
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // rank of an empty slot
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t rank = kEmpty;
    std::uint32_t result = 0;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

struct BpeOptions {
  std::optional<std::string> unk_token;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;
};

class BpeModel {
 public:
  Vocab vocab;
  MergeTable merges;
  BpeOptions options;

  // Appends the ids of one pre-tokenized word (non-empty, valid UTF-8).
  // Fails only when the unknown token is named but missing from the vocabulary.
  Status tokenize(std::string_view word, std::vector<std::uint32_t>& ids) const;
};

}  // namespace auro::mt
