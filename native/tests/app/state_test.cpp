/*
 * Tests the shared Auro state and the settings and install-id helpers around it. A Fixture builds
 * an Auro over a temporary folder, with settings under config and models under models.
 * save_settings merges a given object into the live settings, writes the whole object to the file
 * and sends it to the overlay as a settings event. Further cases cover a settings folder that
 * cannot be made, concurrent writers, and the install-id generator.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/install_id.h"
#include "test_support/recording_sink.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using nlohmann::json;

using test::slurp;

// The config folder is not created here; save_settings has to make it when it writes.
struct Fixture {
  test::TempDir dir;
  Auro auro;
  explicit Fixture(json settings)
      : auro(dir.path() / "config" / "settings.json", dir.path() / "models", std::move(settings)) {}
};

TEST(Auro, StartsWithEmptyFields) {
  Fixture f(json{{"lang", "ru"}});
  EXPECT_EQ(f.auro.session.load(), 0u);
  EXPECT_FALSE(f.auro.listening.get().has_value());
  EXPECT_FALSE(f.auro.waiting.get().has_value());
  EXPECT_FALSE(f.auro.downloading || f.auro.engine_ready || f.auro.edit ||
               f.auro.last_source_resumed || f.auro.mt_downloading);
  EXPECT_EQ(f.auro.settings.copy(), (json{{"lang", "ru"}}));
}

// Only an object is merged, one top-level level deep, and each given member replaces the stored
// one whole, null included. Any non-object leaves the settings unchanged. In every case the file
// is rewritten and exactly one overlay event carries the result.
TEST(SaveSettings, MergeTable) {
  struct Case {
    const char* name;
    json stored;
    json given;
    json want;
  } cases[] = {
      {"new member joins, others stay",
       json{{"lang", "en"}, {"install_id", "0123456789abcdef0123456789abcdef"}},
       json{{"font", "Onest"}},
       json{{"font", "Onest"},
            {"install_id", "0123456789abcdef0123456789abcdef"},
            {"lang", "en"}}},
      {"nested object replaced whole",
       json{{"overlay_rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}},
       json{{"overlay_rect", {{"x", 9}}}},
       json{{"overlay_rect", {{"x", 9}}}}},
      {"same key replaced", json{{"lang", "ru"}}, json{{"lang", "en"}}, json{{"lang", "en"}}},
      {"null member stored as null", json{{"a", 1}}, json{{"a", nullptr}}, json{{"a", nullptr}}},
      {"empty object changes nothing", json{{"a", 1}}, json::object(), json{{"a", 1}}},
      {"null changes nothing", json{{"a", 1}}, json(nullptr), json{{"a", 1}}},
      {"list changes nothing", json{{"a", 1}}, json::array({1}), json{{"a", 1}}},
      {"text changes nothing", json{{"a", 1}}, json("x"), json{{"a", 1}}},
  };
  for (const auto& c : cases) {
    Fixture f(c.stored);
    test::RecordingSink sink;
    save_settings(f.auro, c.given, sink);
    EXPECT_EQ(f.auro.settings.copy(), c.want) << c.name;
    // The file must equal settings_text of the expected object, so the writer and that formatter
    // agree.
    EXPECT_EQ(slurp(f.auro.settings_path), settings_text(c.want)) << c.name;
    ASSERT_EQ(sink.all().size(), 1u) << c.name;
    EXPECT_EQ(sink.all()[0].label, "overlay") << c.name;
    EXPECT_EQ(sink.all()[0].event, "settings") << c.name;
    EXPECT_EQ(json(sink.all()[0].payload), c.want) << c.name;
  }
}

// Members come out sorted by bytes, with two-space indents and no trailing newline.
TEST(SaveSettings, FileListsMembersInByteOrder) {
  Fixture f(json{{"lang", "ru"}, {"install_id", "0123456789abcdef0123456789abcdef"}});
  test::RecordingSink sink;
  save_settings(f.auro, json{{"font", "Onest"}}, sink);
  EXPECT_EQ(slurp(f.auro.settings_path),
            "{\n  \"font\": \"Onest\",\n  \"install_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"lang\": \"ru\"\n}");
}

// The write fails without effect: memory keeps the change, the blocking file is untouched and the
// event is still sent.
TEST(WriteSettings, UnwritablePlaceKeepsTheChangeInMemory) {
  Fixture f(json::object());
  // The settings folder's place is taken by a file: the folder cannot be made.
  std::ofstream(f.dir.path() / "config") << "x";
  test::RecordingSink sink;
  save_settings(f.auro, json{{"a", 1}}, sink);
  EXPECT_EQ(f.auro.settings.copy(), (json{{"a", 1}}));
  EXPECT_EQ(slurp(f.dir.path() / "config"), "x");
  EXPECT_EQ(sink.all().size(), 1u);
}

// Four threads save 20 times each. The file must equal the final in-memory settings and hold each
// writer's last value 19, so no write is left half-done or older than memory.
TEST(WriteSettings, ConcurrentWritersLeaveTheNewestWholeFile) {
  Fixture f(json::object());
  test::RecordingSink sink;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        save_settings(f.auro, json{{"w" + std::to_string(t), i}, {"pad", std::string(2000, 'p')}},
                      sink);
      }
    });
  }
  for (auto& w : writers) w.join();
  auto text = slurp(f.auro.settings_path);
  EXPECT_EQ(text, settings_text(f.auro.settings.copy()));
  auto parsed = json::parse(text);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(parsed["w" + std::to_string(t)], 19);
}

// Fixed seeds must give fixed ids, always 32 lowercase hex digits.
TEST(InstallId, Vectors) {
  EXPECT_EQ(install_id_from_seed(1), "9e3779b97f4a7c15f39cc0605cedc835");
  EXPECT_EQ(install_id_from_seed(0), "00000000000000000000000000000000");
  // Leading zeros are kept: 2^124 times an odd constant has only its top digit set.
  EXPECT_EQ(install_id_from_seed(static_cast<u128>(1) << 124), "50000000000000000000000000000000");
  EXPECT_EQ(install_id_from_seed(2), "3c6ef372fe94f82be73980c0b9db906a");
}

// The second argument is XORed into the low 64 bits of the clock and the third into the high 64
// bits: 0xF0F0 ^ 0x0FF0 gives 0xFF00 and 0x1111 ^ 0x0101 gives 0x1010.
TEST(InstallId, SeedMixesClockAddressAndPid) {
  u128 nanos = (static_cast<u128>(0x1111) << 64) | 0xF0F0;
  u128 seed = install_id_seed(nanos, 0x0FF0, 0x0101);
  EXPECT_EQ(static_cast<std::uint64_t>(seed), 0xF0F0u ^ 0x0FF0u);
  EXPECT_EQ(static_cast<std::uint64_t>(seed >> 64), 0x1111u ^ 0x0101u);
}

// Two calls in a row must differ, and the format check rejects upper-case digits and a 31-digit
// id.
TEST(InstallId, MadeIdsHaveTheFormat) {
  auto a = make_install_id();
  auto b = make_install_id();
  EXPECT_TRUE(is_install_id(a)) << a;
  EXPECT_TRUE(is_install_id(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_FALSE(is_install_id("9E3779B97F4A7C15F39CC0605CEDC835"));
  EXPECT_FALSE(is_install_id("9e3779b97f4a7c15f39cc0605cedc83"));
}

}  // namespace
}  // namespace auro
