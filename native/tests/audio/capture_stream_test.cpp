/*
 * Tests opening a capture stream and turning its packets into mono samples. open_stream offers
 * formats in a fixed order (48000 Hz stereo, then 44100 Hz stereo, then 16000 Hz mono), logs each
 * refusal with the device's text, and stops at the first accepted format; if all are refused, the
 * last refusal text becomes the error. An opener or start failure returns its error at once.
 * CaptureStream averages channels into mono samples, counts frames, keeps a peak, and read_packets
 * drains all waiting packets.
 */
#include "audio/capture_stream.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/fake_capture.h"

namespace auro {
namespace {

using Lines = std::vector<std::string>;

// The opener closure captures this, so the Fixture must outlive it; the backend is made on the
// first opener() call and reused.
struct Fixture {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::unique_ptr<AudioBackend> backend;
  ClientOpener opener(const std::string& id) {
    if (!backend) backend = audio->make_backend();
    return [this, id] { return backend->open_device(id); };
  }
};

TEST(OpenStream, FormatFallbackTable) {
  struct Case {
    std::vector<StreamFormat> accepts;
    std::optional<std::string> start_error;
    bool opens;
    std::optional<StreamFormat> format;
    bool resampler;
    Lines log;
    const char* error;
    // The number of formats offered to the device, counted by the backend under the key "dev:d".
    std::size_t offered;
  } cases[] = {
      {{{48000, 2}}, {}, true, StreamFormat{48000, 2}, true, {"dev: open, 48000 Hz, 2 ch"}, "", 1},
      {{{44100, 2}}, {}, true, StreamFormat{44100, 2}, true,
       {"dev: 48000 Hz 2 ch refused (no)", "dev: open, 44100 Hz, 2 ch"}, "", 2},
      {{{16000, 1}}, {}, true, StreamFormat{16000, 1}, false,
       {"dev: 48000 Hz 2 ch refused (no)", "dev: 44100 Hz 2 ch refused (no)",
        "dev: open, 16000 Hz, 1 ch"}, "", 3},
      {{}, {}, false, {}, false,
       {"dev: 48000 Hz 2 ch refused (no)", "dev: 44100 Hz 2 ch refused (no)",
        "dev: 16000 Hz 1 ch refused (no)"}, "no", 3},
      // A start failure after an accepted format ends the attempt at once.
      {{{48000, 2}, {44100, 2}}, std::string("start failed"), false, {}, false, {}, "start failed", 1},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    Fixture f;
    FakeSourceScript s;
    s.accepts = c.accepts;
    s.refusal = "no";
    s.start_error = c.start_error;
    f.audio->set_device("d", "D", s);
    auto got = open_stream("dev", f.opener("d"));
    // Log lines are prefixed with the label passed to open_stream, here "dev".
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(f.audio->offered("dev:d").size(), c.offered);
    if (!c.opens) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ((*got)->format(), *c.format);
    EXPECT_EQ((*got)->has_resampler(), c.resampler);
    if (c.resampler) {
      // The cutoff is 7920 for both 48000 and 44100 Hz input.
      EXPECT_FLOAT_EQ((*got)->resampler()->cutoff(), 7920.0f);
    }
  }
}

TEST(OpenStream, OpenerFailureStopsAtOnce) {
  test::LogCapture log;
  Fixture f;
  FakeSourceScript s;
  s.open_error = "gone";
  f.audio->set_device("d", "D", s);
  auto got = open_stream("dev", f.opener("d"));
  ASSERT_FALSE(got.has_value());
  // The open error comes back unchanged before any format is offered, and nothing is logged.
  EXPECT_EQ(got.error(), "gone");
  EXPECT_TRUE(log.lines().empty());
}

TEST(CaptureStreamConvert, StereoToMonoAndPeak) {
  test::LogCapture log;
  Fixture f;
  FakeSourceScript s;
  s.accepts = {{16000, 1}};
  f.audio->set_device("d", "D", s);
  // A 16 kHz mono stream passes values through; use a stereo one by hand.
  CaptureStream st("x", nullptr, StreamFormat{16000, 2});
  const float frames[] = {0.5f, -0.25f, 1.0f, 1.0f, -0.75f, -0.25f};
  // Split mid-frame: the partial frame waits for its rest.
  st.push_bytes(reinterpret_cast<const std::byte*>(frames), 10);
  EXPECT_EQ(st.samples(), (std::vector<float>{0.125f}));
  st.push_bytes(reinterpret_cast<const std::byte*>(frames) + 10, sizeof frames - 10);
  // The remaining frames give (1 + 1) / 2 = 1.0 and (-0.75 - 0.25) / 2 = -0.5.
  EXPECT_EQ(st.samples(), (std::vector<float>{0.125f, 1.0f, -0.5f}));
  EXPECT_EQ(st.frames_so_far(), 3u);
  EXPECT_FLOAT_EQ(st.peak(), 1.0f);
  st.reset_peak();
  const float nan_frame[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  st.push_bytes(reinterpret_cast<const std::byte*>(nan_frame), sizeof nan_frame);
  // (NaN + 0) / 2 is NaN, which leaves the peak at 0 after the reset.
  EXPECT_FLOAT_EQ(st.peak(), 0.0f);
}

TEST(CaptureStreamRead, NoPacketChangesNothingAndAllWaitingPacketsAreRead) {
  test::LogCapture log;
  Fixture f;
  FakeSourceScript s;
  s.accepts = {{16000, 1}};
  f.audio->set_device("d", "D", s);
  auto st = open_stream("dev", f.opener("d"));
  ASSERT_TRUE(st.has_value());
  // A read with no packet waiting succeeds and changes neither the samples nor the frame count.
  ASSERT_TRUE((*st)->read_packets().has_value());
  EXPECT_TRUE((*st)->samples().empty());
  EXPECT_EQ((*st)->frames_so_far(), 0u);
  f.audio->push_packet("d", {0.1f, 0.2f});
  f.audio->push_packet("d", {0.3f});
  f.audio->push_packet("d", {0.4f});
  ASSERT_TRUE((*st)->read_packets().has_value());
  // All three waiting packets are taken in one read and appended in order; the frame count is 4.
  EXPECT_EQ((*st)->samples(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ((*st)->frames_so_far(), 4u);
}

TEST(CaptureStreamRead, BrokenClientIsAnError) {
  test::LogCapture log;
  Fixture f;
  FakeSourceScript s;
  s.accepts = {{16000, 1}};
  s.read_error = "PulseAudio returned an error: Entity killed (0x0000000C)";
  f.audio->set_device("d", "D", s);
  auto st = open_stream("dev", f.opener("d"));
  ASSERT_TRUE(st.has_value());
  auto r = (*st)->read_packets();
  ASSERT_FALSE(r.has_value());
  // The client's read error text is returned unchanged.
  EXPECT_EQ(r.error(), "PulseAudio returned an error: Entity killed (0x0000000C)");
}

}  // namespace
}  // namespace auro
