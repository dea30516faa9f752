/*
 * Checks that replace_file followed by read_file round-trips content unchanged: empty, CRLF text,
 * a NUL and a 0xFF byte, and 100000 bytes. A file that cannot be opened reads as nullopt.
 */
#include "util/files.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/temp_dir.h"

namespace auro {
namespace {

TEST(ReadFile, GivesTheWholeContentByteForByte) {
  test::TempDir dir;
  const std::string big(100000, 'x');
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text", "PRETTY_NAME=\"Debian\"\r\nversion 1\n"},
      {"binary", std::string("a\0b\xFF\n", 5)},
      {"big", big},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(replace_file(dir.path() / c.name, c.content)) << c.name;
    EXPECT_EQ(read_file(dir.path() / c.name), c.content) << c.name;
  }
}

TEST(ReadFile, NothingForAFileThatCannotBeOpened) {
  test::TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace auro
