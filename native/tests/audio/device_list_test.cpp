/*
 * Checks how a list of audio endpoints becomes device entries, display lines and JSON.
 * build_devices keeps only active endpoints that have an id, puts the default first and orders the
 * rest by the byte values of their names. build_device_lines instead renders every endpoint, in
 * input order, with its state and a default mark. The enumerate_ functions run the same builders
 * on what a backend from the factory reports, and give an empty list when the backend reports an
 * error or the factory throws.
 */
#include "audio/device_list.h"

#include <gtest/gtest.h>

#include "platform/fake_capture.h"

namespace auro {
namespace {

// Builds one endpoint; any field may be left empty, and the state is active unless given.
Endpoint ep(std::optional<std::string> id, std::optional<std::string> name,
            std::optional<EndpointState> state = EndpointState::Active) {
  return Endpoint{std::move(id), std::move(name), state};
}

TEST(Devices, DefaultFirstThenByteOrder) {
  // Byte order puts upper case before lower case, so after the default "c" come "Alpha" (d),
  // "Speakers" (b), then "speakers" (a).
  EndpointList list{{ep("a", "speakers"), ep("b", "Speakers"), ep("c", "Zed"), ep("d", "Alpha")},
                    std::string("c")};
  auto got = build_devices(list);
  std::vector<std::string> ids;
  for (auto& d : got) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "b", "a"}));
  EXPECT_TRUE(got[0].is_default);
  EXPECT_FALSE(got[1].is_default);
}

TEST(Devices, SkipsInactiveAndIdless_UnnamedGetsPlaceholder) {
  // Only "a" is active and has an id; its missing name becomes the fixed placeholder text, and an
  // endpoint with no state counts as not active.
  EndpointList list{{ep("a", std::nullopt), ep("b", "Off", EndpointState::Unplugged),
                     ep(std::nullopt, "NoId"), ep("c", "Bad", std::nullopt)},
                    std::nullopt};
  auto got = build_devices(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (DeviceEntry{"a", "Устройство", false}));
}

TEST(DeviceLines, EveryEndpointInOrder) {
  EndpointList list{{ep("a", "Speakers"), ep("b", std::nullopt, EndpointState::Disabled),
                     ep(std::nullopt, "Headset", EndpointState::Unplugged),
                     ep("d", "X", std::nullopt), ep("e", "Y", EndpointState::NotPresent)},
                    std::string("a")};
  // A missing name renders as an empty name and a missing state as empty parentheses; no endpoint
  // is dropped.
  EXPECT_EQ(build_device_lines(list),
            (std::vector<std::string>{"Speakers (Active, default)", " (Disabled)",
                                      "Headset (Unplugged)", "X ()", "Y (NotPresent)"}));
}

TEST(DeviceLines, NoDefaultNoMark) {
  EndpointList list{{ep("a", "A"), ep("b", "B")}, std::nullopt};
  EXPECT_EQ(build_device_lines(list), (std::vector<std::string>{"A (Active)", "B (Active)"}));
  EXPECT_TRUE(build_device_lines({}).empty());
}

TEST(EnumerateDevices, ThroughBackendAndFailures) {
  auto audio = std::make_shared<FakeAudio>();
  audio->set_endpoints({{ep("s1", "B"), ep("s2", "A")}, std::string("s1")});
  // s1 is the default, so it comes first even though its name "B" sorts after "A".
  auto got = enumerate_devices(audio->factory());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "s1");
  EXPECT_EQ(enumerate_device_lines(audio->factory()),
            (std::vector<std::string>{"B (Active, default)", "A (Active)"}));
  // Once the backend reports an error, both enumerations give empty lists instead of failing.
  audio->set_endpoints_error("down");
  EXPECT_TRUE(enumerate_devices(audio->factory()).empty());
  EXPECT_TRUE(enumerate_device_lines(audio->factory()).empty());
  AudioBackendFactory broken = []() -> std::unique_ptr<AudioBackend> {
    throw std::runtime_error("boom");
  };
  EXPECT_TRUE(enumerate_devices(broken).empty());
}

TEST(DevicesJson, FieldOrder) {
  // The dump shows the keys in the order id, name, default.
  EXPECT_EQ(devices_json({{"x", "Speakers", true}}).dump(),
            R"([{"id":"x","name":"Speakers","default":true}])");
}

}  // namespace
}  // namespace auro
