/*
 * Checks that pretty_name_of takes the PRETTY_NAME value from os-release text. The cases cover
 * double quotes, single quotes and no quotes, CRLF endings, and backslash escapes inside double
 * quotes. The result is empty when the key is missing or only ends a longer key.
 */
#include "app/os_name.h"

#include <gtest/gtest.h>

namespace auro {
namespace {

// Pairs raw os-release text with the name expected back; an empty name means none was found.
struct OsReleaseCase {
  const char* text;
  const char* name;
};

class PrettyName : public ::testing::TestWithParam<OsReleaseCase> {};

TEST_P(PrettyName, IsReadFromTheOsReleaseText) { EXPECT_EQ(pretty_name_of(GetParam().text), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(
    OsRelease, PrettyName,
    ::testing::Values(OsReleaseCase{"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                                    "Debian GNU/Linux 12 (bookworm)"},
                      OsReleaseCase{"PRETTY_NAME='Arch Linux'\r\n", "Arch Linux"},
                      OsReleaseCase{"PRETTY_NAME=Plain\n", "Plain"},
                      OsReleaseCase{"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ there\"", "Say \"hi\" \\ there"},
                      OsReleaseCase{"NAME=Debian\nVERSION=12\n", ""},
                      OsReleaseCase{"", ""},
                      OsReleaseCase{"XPRETTY_NAME=\"No\"\n", ""}));

}  // namespace
}  // namespace auro
