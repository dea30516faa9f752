// Small text operations around local translation: the key form of a phrase
// for whole-phrase lookups, and the tidying of the translation model's output.
//
// All texts are UTF-8; every operation works on whole characters and returns
// a new text. Ill-formed bytes are not characters of any class: they are
// dropped by keep_word_chars and copied by capitalize_first. All functions
// may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "glossary/regex.h"

namespace auro {

// The key form of a short phrase: lower-cased (Unicode default full mapping,
// final sigma included, no locale rules; "Ё" becomes "ё", never "е"), only
// alphanumeric and white-space characters kept (punctuation leaves no gap:
// "don't" gives "dont"), the words joined with one space. A phrase with no
// word gives the empty text.
std::string normalize_phrase(std::string_view text);

// The text with only its alphanumeric characters (Unicode Alphabetic, or
// general category Nd, Nl or No) and white-space characters (Unicode
// White_Space), in order.
std::string keep_word_chars(std::string_view text);

// The text with its first alphabetic character replaced by its full upper-case
// mapping ("ß" gives "SS", "ǆ" gives "Ǆ"); what precedes it and what follows
// it is copied unchanged. The search ends at the first alphabetic character
// even when it has no upper case (a CJK ideograph, a capital letter).
std::string capitalize_first(std::string_view text);

// Removes a run of spaces (U+0020 only) in front of , . ! ? ; : or "…".
// Apply with replace_all(text, kSpaceReplacement).
const Regex& space_pattern();
inline constexpr std::string_view kSpaceReplacement = "$1";

// Drops the dash between a capitalised personal pronoun (Russian or English)
// and the next word: "Он — врач" gives "Он врач". Apply with
// replace_all(text, kDashReplacement).
const Regex& dash_pattern();
inline constexpr std::string_view kDashReplacement = "$1 ";

// Both patterns are compiled on first use, once per process (concurrent first
// callers wait for it), and then shared read-only.

}  // namespace auro
