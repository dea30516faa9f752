/*
 * Vocab keeps every token text in one arena string. Entries record offset, length and id, and a
 * power-of-two slot table with linear probing points into the entries. finish then builds the
 * reverse id-to-text array. MergeTable packs a (left, right) id pair into one 64-bit key mapped to
 * a rank and a result id. tokenize turns a word into per-character ids (using byte pieces or the
 * unknown token when needed). It then repeatedly merges the lowest-ranked adjacent pair, keeping a
 * linked list of symbols and a priority queue whose outdated entries are skipped.
 */
#include "mt/bpe_model.h"

#include <algorithm>
#include <cstdio>
#include <queue>

#include "util/utf8.h"

namespace auro::mt {
namespace {

// Vocab uses the high 32 bits as the slot tag and the low bits for the slot index, so both halves
// must be well mixed.
std::uint64_t hash_bytes(std::string_view s) {
  // FNV-1a, then a final mix so that the low bits spread.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// The packed key's low half is the right id alone; mixing spreads both ids into the low bits that
// pick the slot.
std::uint64_t hash_pair(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return key;
}

}  // namespace

// Capacity is the smallest power of two, at least 16, that is no less than twice the token count:
// 100 tokens give 256 slots. The table is rebuilt only when it grows, by rehashing every entry's
// text from the arena.
void Vocab::reserve(std::size_t tokens, std::size_t bytes) {
  arena_.reserve(bytes);
  entries_.reserve(tokens);
  std::size_t cap = 16;
  while (cap < tokens * 2) cap *= 2;
  if (cap > slots_.size()) {
    slots_.assign(cap, 0);
    count_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t mask = slots_.size() - 1;
      std::uint64_t h = hash_bytes(entry_text(entries_[i]));
      std::size_t at = h & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = (h & 0xFFFFFFFF00000000ull) | (i + 1);
      ++count_;
    }
  }
}

// Growth example: 8 entries in 16 slots; adding a ninth needs 18 slots, so this asks for 18
// tokens, and 16 doubles to 64.
void Vocab::grow() { reserve(std::max<std::size_t>(16, count_ * 2 + 2), arena_.capacity()); }

Status Vocab::add(std::string_view token, std::uint32_t id) {
  if (id > kMaxTokenId) return fail("token id " + std::to_string(id) + " is too large");
  // Entry offsets and lengths are 32-bit, so the arena may not pass 4 GiB.
  if (arena_.size() + token.size() > 0xFFFFFFFFull) return fail("vocabulary is too large");
  // Keeps the table at most half full, so every probe reaches an empty slot and ends.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const Probe p = probe(token);
  // A repeated text only has its id replaced; the arena and the entries stay unchanged.
  if (slots_[p.at] != 0) {
    entries_[(slots_[p.at] & 0xFFFFFFFFu) - 1].id = id;
    return {};
  }
  Entry e{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(token.size()), id};
  arena_.append(token);
  entries_.push_back(e);
  // After push_back, size() equals the new entry's index + 1, which is the low-half value.
  slots_[p.at] = p.tag | entries_.size();
  ++count_;
  return {};
}

std::optional<std::uint32_t> Vocab::find(std::string_view token) const {
  // probe needs a non-empty table to build its mask; nothing has been added yet.
  if (slots_.empty()) return std::nullopt;
  const std::size_t at = probe(token).at;
  if (slots_[at] == 0) return std::nullopt;
  return entries_[(slots_[at] & 0xFFFFFFFFu) - 1].id;
}

// Linear probing from the hash's low bits. Full texts are compared only when the 32-bit tag
// matches, and the probe stops at a match or at the first empty slot.
Vocab::Probe Vocab::probe(std::string_view token) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t h = hash_bytes(token);
  const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
  std::size_t at = h & mask;
  while (slots_[at] != 0) {
    if ((slots_[at] & 0xFFFFFFFF00000000ull) == tag) {
      const Entry& e = entries_[(slots_[at] & 0xFFFFFFFFu) - 1];
      if (e.length == token.size() && entry_text(e) == token) break;
    }
    at = (at + 1) & mask;
  }
  return {at, tag};
}

// An entry whose id was replaced counts only under its new id. If two texts share one id, the
// later entry fills the by_id_ slot.
void Vocab::finish() {
  std::uint32_t max_id = 0;
  for (const Entry& e : entries_) max_id = std::max(max_id, e.id);
  // Ids that no entry carries leave gaps, marked false in has_id_, so text_of can tell them from
  // an empty token.
  by_id_.assign(entries_.empty() ? 0 : std::size_t{max_id} + 1, std::string_view{});
  has_id_.assign(by_id_.size(), false);
  for (const Entry& e : entries_) {
    by_id_[e.id] = entry_text(e);
    has_id_[e.id] = true;
  }
}

// The pointer aims into by_id_ and stays valid until finish rebuilds it.
const std::string_view* Vocab::text_of(std::uint32_t id) const {
  if (id >= by_id_.size() || !has_id_[id]) return nullptr;
  return &by_id_[id];
}

// Same sizing rule as Vocab::reserve. The old slots are moved aside and re-added, and count_ is
// rebuilt by add.
void MergeTable::reserve(std::size_t merges) {
  std::size_t cap = 16;
  while (cap < merges * 2) cap *= 2;
  if (cap <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{});
  count_ = 0;
  for (const Slot& s : old) {
    // The key's high half is the left id and its low half is the right id.
    if (s.rank != kEmpty) add(static_cast<std::uint32_t>(s.key >> 32), static_cast<std::uint32_t>(s.key), s.rank, s.result);
  }
}

void MergeTable::grow() { reserve(std::max<std::size_t>(16, count_ * 2 + 2)); }

void MergeTable::add(std::uint32_t left, std::uint32_t right, std::uint32_t rank, std::uint32_t result) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  std::uint64_t key = (std::uint64_t{left} << 32) | right;
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash_pair(key) & mask;
  // An empty slot is marked by rank kEmpty rather than by key, because the pair (0, 0) packs to
  // key 0.
  while (slots_[at].rank != kEmpty) {
    if (slots_[at].key == key) {
      slots_[at].rank = rank;
      slots_[at].result = result;
      return;
    }
    at = (at + 1) & mask;
  }
  slots_[at] = Slot{key, rank, result};
  ++count_;
}

bool MergeTable::find(std::uint32_t left, std::uint32_t right, std::uint32_t& rank,
                      std::uint32_t& result) const {
  if (slots_.empty()) return false;
  std::uint64_t key = (std::uint64_t{left} << 32) | right;
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash_pair(key) & mask;
  while (slots_[at].rank != kEmpty) {
    if (slots_[at].key == key) {
      rank = slots_[at].rank;
      result = slots_[at].result;
      return true;
    }
    at = (at + 1) & mask;
  }
  return false;
}

Status BpeModel::tokenize(std::string_view word, std::vector<std::uint32_t>& ids) const {
  if (word.empty()) return {};
  // The whole word is emitted as one id when the vocabulary has it, skipping merges; otherwise it
  // falls through to the normal path.
  if (options.ignore_merges) {
    if (auto id = vocab.find(word)) {
      ids.push_back(*id);
      return {};
    }
  }

  // Symbols form a doubly linked list over the array by index; a merge absorbs the right symbol
  // into the left one and marks the right symbol dead.
  struct Symbol {
    std::uint32_t id;
    std::int64_t prev;
    std::int64_t next;
    bool alive;
  };
  std::vector<Symbol> symbols;
  symbols.reserve(word.size());
  auto push = [&](std::uint32_t id) {
    std::int64_t index = static_cast<std::int64_t>(symbols.size());
    symbols.push_back(Symbol{id, index - 1, index + 1, true});
  };

  bool has_unk = false;  // an unknown character waits to be added (maybe fused)
  std::uint32_t unk_id = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    // The min clamps a lead byte that promises more bytes than the word has left.
    std::size_t len = std::min(utf8::lead_length(static_cast<unsigned char>(word[i])), word.size() - i);
    std::string_view ch = word.substr(i, len);
    i += len;
    // A known character first flushes any pending unknown, keeping the output in order.
    if (auto id = vocab.find(ch)) {
      if (has_unk) {
        push(unk_id);
        has_unk = false;
      }
      push(*id);
      continue;
    }
    // Each byte of the character must have a "<0xHH>" piece (byte 0xE2 looks up "<0xE2>"); if any
    // one is missing, the whole character falls through to the unknown token.
    if (options.byte_fallback) {
      std::vector<std::uint32_t> bytes;
      bool all = true;
      for (unsigned char b : ch) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        auto id = vocab.find(name);
        if (!id) {
          all = false;
          break;
        }
        bytes.push_back(*id);
      }
      if (all) {
        // As in the reference: byte pieces do not flush a pending unknown.
        for (std::uint32_t b : bytes) push(b);
        continue;
      }
    }
    // With fuse_unk a run of unknown characters yields one unknown id. Without it each earlier
    // pending unknown is pushed here. Without an unk_token the character is dropped.
    if (options.unk_token) {
      auto unk = vocab.find(*options.unk_token);
      if (has_unk && options.fuse_unk) continue;
      if (!unk) return fail("Unk token `" + *options.unk_token + "` not found in the vocabulary");
      if (has_unk) push(unk_id);
      has_unk = true;
      unk_id = *unk;
    }
  }
  if (has_unk) push(unk_id);
  // Only dropped characters: nothing is appended.
  if (symbols.empty()) return {};
  symbols.back().next = -1;

  struct Candidate {
    std::uint32_t rank;
    std::size_t pos;
    std::uint32_t result;
  };
  // Lowest rank first; among equal ranks the leftmost.
  auto later = [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.pos > b.pos;
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> queue(later);
  // Every adjacent pair with a merge is queued up front. Example: "abc" with a+b (rank 0) giving
  // ab and ab+c (rank 1): (0, pos 0) is queued first.
  for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
    std::uint32_t rank, result;
    if (merges.find(symbols[k].id, symbols[k + 1].id, rank, result)) queue.push({rank, k, result});
  }
  while (!queue.empty()) {
    Candidate top = queue.top();
    queue.pop();
    Symbol& cur = symbols[top.pos];
    // The left symbol was absorbed earlier or has no right neighbour any more.
    if (!cur.alive || cur.next < 0) continue;
    std::size_t next_pos = static_cast<std::size_t>(cur.next);
    // A copy, because the slot is marked dead below while its next link is still needed.
    Symbol right = symbols[next_pos];
    std::uint32_t rank, result;
    // A stale entry: the pair at this place changed since it was queued.
    if (!merges.find(cur.id, right.id, rank, result) || result != top.result) continue;
    cur.id = top.result;
    cur.next = right.next;
    symbols[next_pos].alive = false;
    if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = static_cast<std::int64_t>(top.pos);
    // The merged symbol forms new pairs with both neighbours. For "abc", merging at pos 0 gives
    // ab, and (1, pos 0) is queued; it is popped next and yields abc.
    if (cur.prev >= 0) {
      const Symbol& prev = symbols[static_cast<std::size_t>(cur.prev)];
      if (merges.find(prev.id, cur.id, rank, result)) {
        queue.push({rank, static_cast<std::size_t>(cur.prev), result});
      }
    }
    if (cur.next >= 0) {
      const Symbol& nxt = symbols[static_cast<std::size_t>(cur.next)];
      if (merges.find(cur.id, nxt.id, rank, result)) queue.push({rank, top.pos, result});
    }
  }
  // Merges always absorb rightward, so live symbols in array order are the list's order.
  for (const Symbol& s : symbols) {
    if (s.alive) ids.push_back(s.id);
  }
  return {};
}

}  // namespace auro::mt
