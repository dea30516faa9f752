#include "util/utf8.h"

#include <gtest/gtest.h>

namespace auro {
namespace {

TEST(Utf8Repaired, ReplacesEachStrayByteAndKeepsTheRest) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"при вет", "при вет"},
      {"при\xD0", "при\uFFFD"},                 // a two-byte letter cut after its first byte
      {"a\xE2\x82z", "a\uFFFD\uFFFDz"},          // a three-byte one cut after two
      {"\xFF\xFE", "\uFFFD\uFFFD"},              // bytes that never start a character
      {"\xC0\xAF", "\uFFFD\uFFFD"},              // an overlong "/"
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // a surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // a four-byte character stays
  };
  for (const auto& c : cases) {
    const std::string got = utf8::repaired(c.text);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_TRUE(utf8::valid(got)) << c.text;
  }
}

}  // namespace
}  // namespace auro
