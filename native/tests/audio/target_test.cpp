/*
 * Tests the three target kinds: system, an application with its pids, and a device by id.
 * target_debug is expected to give a text form, app_pids a pid list and the JSON functions a
 * lossless round trip.
 */
#include "audio/target.h"

#include <gtest/gtest.h>

namespace auro {
namespace {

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
  // app_pids returns pids unchanged when it already holds pid, and otherwise puts pid in front,
  // keeping any duplicates. Targets that are not applications give an empty list.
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
  // A system target carries only its kind.
  EXPECT_EQ(target_to_json(SystemTarget{}).dump(), R"({"kind":"system"})");
  EXPECT_EQ(target_to_json(AppTarget{7, {7}}).dump(), R"({"kind":"app","pid":7,"pids":[7]})");
}

}  // namespace
}  // namespace auro
