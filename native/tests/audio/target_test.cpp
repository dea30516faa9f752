#include "audio/target.h"

#include <gtest/gtest.h>

namespace auro {
namespace {

struct ReadCase {
  const char* json;
  std::optional<Target> want;  // none: refused
  const char* error;           // the refusal text
};

TEST(TargetRead, Table) {
  const ReadCase cases[] = {
      {R"({"kind":"system"})", SystemTarget{}, ""},
      {R"({"kind":"system","id":"x"})", SystemTarget{}, ""},
      {R"({"kind":"app","pid":7})", AppTarget{7, {}}, ""},
      {R"({"pid":7,"kind":"app","pids":[7,9],"name":"x"})", AppTarget{7, {7, 9}}, ""},
      {R"({"kind":"app","pid":4294967295,"pids":[]})", AppTarget{4294967295u, {}}, ""},
      {R"({"kind":"device","id":"alsa_output.pci"})", DeviceTarget{"alsa_output.pci"}, ""},
      {R"(["device","sink-1"])", DeviceTarget{"sink-1"}, ""},
      {R"(["app",7,[7,8]])", AppTarget{7, {7, 8}}, ""},
      {R"(["app",7])", AppTarget{7, {}}, ""},
      {R"(["system"])", SystemTarget{}, ""},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"System"})", std::nullopt,
       "unknown variant `System`, expected one of `system`, `app`, `device`"},
      {R"({"kind":1})", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"app"})", std::nullopt, "missing field `pid`"},
      {R"({"kind":"app","pid":7.5})", std::nullopt,
       "invalid type: floating point `7.5`, expected u32"},
      {R"({"kind":"app","pid":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"app","pid":4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"app","pid":"7"})", std::nullopt, "invalid type: string \"7\", expected u32"},
      {R"({"kind":"app","pid":7,"pids":null})", std::nullopt,
       "invalid type: null, expected a sequence"},
      {R"({"kind":"app","pid":7,"pids":[1,-2]})", std::nullopt,
       "invalid value: integer `-2`, expected u32"},
      {R"({"kind":"device"})", std::nullopt, "missing field `id`"},
      {R"({"kind":"device","id":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected internally tagged enum Target"},
      {R"("system")", std::nullopt,
       "invalid type: string \"system\", expected internally tagged enum Target"},
      {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum Target"},
      {R"([])", std::nullopt, "missing field `kind`"},
      {R"(["system",1,2])", std::nullopt, "invalid length 2, expected 0 elements in sequence"},
      {R"(["app"])", std::nullopt,
       "invalid length 0, expected struct variant Target::App with 2 elements"},
      {R"(["app",1,[],3])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"(["device"])", std::nullopt,
       "invalid length 0, expected struct variant Target::Device with 1 element"},
      {R"(["device","a","b"])", std::nullopt,
       "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"app","kind":"app","pid":1})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"app","pid":1,"pid":2})", std::nullopt, "duplicate field `pid`"},
      {R"({"kind":"app","pid":1,"pids":[],"pids":[]})", std::nullopt, "duplicate field `pids`"},
      {R"({"kind":"device","id":"a","id":"b"})", std::nullopt, "duplicate field `id`"},
      // A duplicate key the variant does not read is ignored like any other.
      {R"({"kind":"system","id":"a","id":"b"})", SystemTarget{}, ""},
      // Only the outermost object's keys count.
      {R"({"kind":"device","id":"a","x":{"k":1,"k":2}})", DeviceTarget{"a"}, ""},
  };
  for (const auto& c : cases) {
    auto got = target_from_json_text(c.json);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error(), c.error) << c.json;
    }
  }
}

TEST(TargetRead, ParsedValueAgreesWithText) {
  for (const char* text : {R"({"kind":"app","pid":7,"pids":[9]})", R"(["device","x"])",
                           R"({"kind":"app","pid":-1})"}) {
    auto a = target_from_json(nlohmann::json::parse(text));
    auto b = target_from_json_text(text);
    EXPECT_EQ(a, b) << text;
  }
}

TEST(TargetRead, MalformedTextIsRefused) {
  auto got = target_from_json_text("{\"kind\":");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
}

TEST(TargetDebug, Forms) {
  EXPECT_EQ(target_debug(SystemTarget{}), "System");
  EXPECT_EQ(target_debug(AppTarget{4242, {4242, 4250}}), "App { pid: 4242, pids: [4242, 4250] }");
  EXPECT_EQ(target_debug(AppTarget{7, {}}), "App { pid: 7, pids: [] }");
  EXPECT_EQ(target_debug(DeviceTarget{"a\"b\\c\n\x01"}),
            "Device { id: \"a\\\"b\\\\c\\n\\u{1}\" }");
  EXPECT_EQ(target_debug(DeviceTarget{"Колонки"}), "Device { id: \"Колонки\" }");
}

TEST(TargetAppPids, Table) {
  struct Case {
    Target t;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {AppTarget{7, {}}, {7}},
      {AppTarget{7, {9, 7}}, {9, 7}},
      {AppTarget{7, {9}}, {7, 9}},
      {AppTarget{7, {9, 9}}, {7, 9, 9}},
      {SystemTarget{}, {}},
      {DeviceTarget{"x"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_pids(c.t), c.want) << target_debug(c.t);
}

TEST(TargetJson, RoundTrips) {
  for (const Target& t : {Target{SystemTarget{}}, Target{AppTarget{7, {7, 9}}},
                          Target{DeviceTarget{"sink"}}}) {
    auto j = target_to_json(t);
    auto back = target_from_json(j);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(target_to_json(SystemTarget{}).dump(), R"({"kind":"system"})");
  EXPECT_EQ(target_to_json(AppTarget{7, {7}}).dump(), R"({"kind":"app","pid":7,"pids":[7]})");
}

}  // namespace
}  // namespace auro
