/*
 * Tests the settings layer, from bytes on disk to the in-memory holder. settings_text must print
 * an object with sorted keys and two-space indents. load_settings and read_settings accept only a
 * readable JSON object nested at most 64 levels and otherwise yield an empty object, and
 * read_settings also says why. keep_bad_settings moves an unusable file to a .bad name, and
 * replace_file writes through a chain of new folders and keeps the old file when it fails.
 * Settings answers reports_allowed from its last completed state.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using nlohmann::json;

using test::slurp;

TEST(SettingsText, ExactBytes) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {json::object(), "{}"},
      {json{{"install_id", "0123456789abcdef0123456789abcdef"}},
       "{\n  \"install_id\": \"0123456789abcdef0123456789abcdef\"\n}"},
      {json{{"lang", "en"}, {"autostart", false}},
       "{\n  \"autostart\": false,\n  \"lang\": \"en\"\n}"},
      {json{{"overlay_rect", {{"y", 20}, {"x", 10}, {"w", 800}, {"h", 1.5}}},
            {"empty", json::object()},
            {"list", json::array({1, json::array(), json{{"a", nullptr}}})}},
       "{\n"
       "  \"empty\": {},\n"
       "  \"list\": [\n"
       "    1,\n"
       "    [],\n"
       "    {\n"
       "      \"a\": null\n"
       "    }\n"
       "  ],\n"
       "  \"overlay_rect\": {\n"
       "    \"h\": 1.5,\n"
       "    \"w\": 800,\n"
       "    \"x\": 10,\n"
       "    \"y\": 20\n"
       "  }\n"
       "}"},
      {json{{"font", "Шрифт «Onest» ✓"}, {"q", "a\"b\\c\nd\te\x01/"}},
       "{\n  \"font\": \"Шрифт «Onest» ✓\",\n  \"q\": \"a\\\"b\\\\c\\nd\\te\\u0001/\"\n}"},
      // Keys in byte order: upper case before lower case, Cyrillic last.
      {json{{"b", 1}, {"B", 2}, {"я", 3}, {"translateTo", "en"}, {"translate", "off"}},
       "{\n  \"B\": 2,\n  \"b\": 1,\n  \"translate\": \"off\",\n  \"translateTo\": \"en\",\n"
       "  \"я\": 3\n}"},
  };
  // Streaming the wanted text as the failure message shows the expected layout next to a mismatch.
  for (const auto& c : cases) EXPECT_EQ(settings_text(c.value), c.text) << c.text;
}

// A lone 0xff byte is not valid UTF-8, so the output must hold U+FFFD (bytes EF BF BD) in its
// place instead of throwing.
TEST(SettingsText, InvalidUtf8DoesNotThrow) {
  json v{{"bad", std::string("a\xff")}};
  EXPECT_EQ(settings_text(v), "{\n  \"bad\": \"a\xEF\xBF\xBD\"\n}");
}

// A missing file, any top-level value that is not an object, truncated JSON and an empty file all
// give an empty object; only a valid object comes back, with its nested content intact.
TEST(LoadSettings, OnlyAnObjectCounts) {
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  EXPECT_EQ(load_settings(path), json::object()) << "missing";
  struct Case {
    const char* text;
    json want;
  } cases[] = {
      {"null", json::object()},
      {"[1,2]", json::object()},
      {"42", json::object()},
      {"\"text\"", json::object()},
      {"true", json::object()},
      {"{\"lang\": \"en\",", json::object()},
      {"", json::object()},
      {"{\"lang\": \"en\", \"n\": {\"a\": [1]}}", json{{"lang", "en"}, {"n", {{"a", {1}}}}}},
  };
  for (const auto& c : cases) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before load_settings opens the file; trunc keeps a longer earlier case from leaving
    // bytes behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(load_settings(path), c.want) << c.text;
  }
}

// Wraps inner in `levels` containers. Objects nest as {"k": chains and arrays as bare brackets,
// and the closer is repeated levels times. Example: nested(2, '{', "1", '}') gives {"k":{"k":1}},
// and nested(2, '[', "", ']') gives [[]].
std::string nested(std::size_t levels, char open, const char* inner, char close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? "{\"k\":" : "[";
  text += inner;
  text.append(levels, close);
  return text;
}

// An empty problem means the file is usable, and a missing file counts as usable. The last case
// leaves 100,000 arrays unclosed and must be reported as invalid JSON, not as too deep.
TEST(ReadSettings, SaysWhyAFileCannotBeUsed) {
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  EXPECT_EQ(read_settings(path).problem, "") << "missing";
  struct Case {
    std::string text;
    std::string problem;  // empty: usable
  } cases[] = {
      {"{\"lang\": \"en\"}", ""},
      {"{\"lang\": \"en\",", "is not valid JSON"},
      {"", "is not valid JSON"},
      {"null", "holds null, not an object"},
      {"[1,2]", "holds array, not an object"},
      // 64 levels are the most that count; the top-level object is one.
      {nested(64, '{', "1", '}'), ""},
      {"{\"k\":" + nested(63, '[', "", ']') + "}", ""},
      {nested(65, '{', "1", '}'), "nests deeper than 64 levels"},
      {"{\"k\":" + nested(64, '[', "", ']') + "}", "nests deeper than 64 levels"},
      // Deep enough that a recursive parse, copy or print would overflow.
      {"{\"k\":" + nested(100'000, '[', "", ']') + "}", "nests deeper than 64 levels"},
      {nested(100'000, '{', "1", '}'), "nests deeper than 64 levels"},
      {"{\"k\":" + nested(100'000, '[', "", ']'), "is not valid JSON"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const SettingsFile file = read_settings(path);
    // Only the first 80 characters are printed because the deep cases run to 100,000 levels.
    EXPECT_EQ(file.problem, c.problem) << c.text.substr(0, 80);
    // A usable file must give the same value json::parse gives, and an unusable one must fall back
    // to an empty object, so callers never see part of a value.
    if (c.problem.empty()) {
      EXPECT_EQ(file.value, json::parse(c.text));
    } else {
      EXPECT_EQ(file.value, json::object()) << c.text.substr(0, 80);
    }
  }
}

// A folder at the settings path cannot be read. The value is still an empty object, and the
// problem starts with the read failure's prefix.
TEST(ReadSettings, AFolderInItsPlaceIsUnreadable) {
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  std::filesystem::create_directory(path);
  const SettingsFile file = read_settings(path);
  EXPECT_EQ(file.value, json::object());
  // rfind starting at position 0 can only match there, so it returns 0 exactly when problem begins
  // with the prefix.
  EXPECT_EQ(file.problem.rfind("cannot be read: ", 0), 0u) << file.problem;
}

// keep_bad_settings renames settings.json to settings.json.bad, overwriting an older .bad file,
// and returns the new path; on failure it carries an error text.
TEST(KeepBadSettings, MovesTheFileAsideReplacingAnOlderOne) {
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  std::ofstream(dir.path() / "settings.json.bad", std::ios::binary) << "older";
  std::ofstream(path, std::ios::binary) << "{broken";
  auto kept = keep_bad_settings(path);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, dir.path() / "settings.json.bad");
  EXPECT_EQ(slurp(*kept), "{broken");
  EXPECT_FALSE(std::filesystem::exists(path));

  // With the source already gone, a second call has nothing to move, and it must not disturb the
  // copy kept earlier.
  EXPECT_FALSE(keep_bad_settings(path).has_value()) << "nothing left to keep";
  EXPECT_EQ(slurp(*kept), "{broken");
}

// Folders a and b do not exist yet and must be created. A second write overwrites the first, and
// the helper .tmp file beside the target must not remain.
TEST(ReplaceFile, WritesAndReplacesCreatingFolders) {
  test::TempDir dir;
  auto path = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(replace_file(path, "one").has_value());
  EXPECT_EQ(slurp(path), "one");
  ASSERT_TRUE(replace_file(path, "two").has_value());
  EXPECT_EQ(slurp(path), "two");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(ReplaceFile, FailureLeavesTheOldFile) {
  // The test relies on a read-only folder blocking the creation of files, and a root process
  // bypasses that.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  ASSERT_TRUE(replace_file(path, "old").has_value());
  ::chmod(dir.path().c_str(), 0500);
  // At mode 0500 nothing can be created in the folder, so the write fails. Permissions are
  // restored before any assertion so that TempDir can still remove the folder if an assertion
  // fails.
  auto result = replace_file(path, "new");
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(slurp(path), "old");
}

// A folder at the target path makes the replace fail without removing the folder or its contents,
// and without leaving a .tmp file.
TEST(ReplaceFile, TargetThatIsAFolderFailsAndStays) {
  test::TempDir dir;
  auto path = dir.path() / "settings.json";
  std::filesystem::create_directories(path / "inside");
  EXPECT_FALSE(replace_file(path, "x").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(Settings, NonObjectStartsEmpty) {
  Settings s(json::array({1}));
  EXPECT_EQ(s.copy(), json::object());
}

// Only the boolean false turns reports off. A missing key, the string "false", 0 or null leave
// them allowed, and a value changed or erased through update is seen by the next call.
TEST(Settings, ReportsAllowedFollowsSendErrors) {
  struct Case {
    json value;
    bool allowed;
  } cases[] = {
      {json::object(), true},
      {json{{"send_errors", false}}, false},
      {json{{"send_errors", true}}, true},
      {json{{"send_errors", "false"}}, true},
      {json{{"send_errors", 0}}, true},
      {json{{"send_errors", nullptr}}, true},
  };
  for (const auto& c : cases) {
    Settings s(c.value);
    EXPECT_EQ(s.reports_allowed(), c.allowed) << c.value.dump();
  }
  Settings s(json::object());
  s.update([](json& v) { v["send_errors"] = false; });
  EXPECT_FALSE(s.reports_allowed());
  s.update([](json& v) { v.erase("send_errors"); });
  EXPECT_TRUE(s.reports_allowed());
}

// reports_allowed is called inside the update callback. If it waited for the lock that update
// holds, this call would hang. It must answer from the state before the change.
TEST(Settings, ReportsAllowedAnswersWhileTheLockIsHeld) {
  Settings s(json{{"send_errors", false}});
  bool seen = true;
  s.update([&](json& v) {
    v["send_errors"] = true;
    // The change is not complete yet: the last completed state answers.
    seen = s.reports_allowed();
  });
  EXPECT_FALSE(seen);
  EXPECT_TRUE(s.reports_allowed());
}

}  // namespace
}  // namespace auro
