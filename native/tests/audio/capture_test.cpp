/*
 * Tests mixing and the capture loop. capture_loop opens streams for a target (the system's output
 * endpoints, one device, or a program's processes), then repeats a pass: sleep on the clock, read
 * packets, mix them and hand the chunk to the sink. It ends on the stop flag, a sink refusal,
 * every process exiting, or a read error. Rig wires a scripted backend, a process table and a
 * clock whose on_sleep hook gets the sleep number, so tests push packets or set stop at a chosen
 * pass. start_capture runs the loop on a thread and reports the result through on_end.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.h"
#include "platform/fake_capture.h"

namespace auro {
namespace {

using Lines = std::vector<std::string>;

// Accepts only 16000 Hz mono, so open_stream settles on the third format, with no resampler, and
// pushed samples pass through unchanged.
FakeSourceScript mono16k() {
  FakeSourceScript s;
  s.accepts = {{16000, 1}};
  return s;
}

std::unique_ptr<CaptureStream> stream_with(std::vector<float> samples) {
  auto s = std::make_unique<CaptureStream>("s", nullptr, StreamFormat{16000, 1});
  // samples() gives a mutable reference to the stream's queue, which lets the test fill it
  // directly.
  s->samples() = std::move(samples);
  return s;
}

bool has_line(const Lines& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST(Mix, LongestQueueSetsLength) {
  std::vector<std::unique_ptr<CaptureStream>> v;
  v.push_back(stream_with(std::vector<float>(480, 0.25f)));
  v.push_back(stream_with(std::vector<float>(320, 0.5f)));
  // The chunk is as long as the longest queue, 480. The first 320 samples are 0.25 + 0.5 = 0.75,
  // the last 160 only 0.25, and both queues are drained.
  auto chunk = mix_streams(v);
  ASSERT_EQ(chunk.size(), 480u);
  EXPECT_FLOAT_EQ(chunk[0], 0.75f);
  EXPECT_FLOAT_EQ(chunk[319], 0.75f);
  EXPECT_FLOAT_EQ(chunk[320], 0.25f);
  EXPECT_FLOAT_EQ(chunk[479], 0.25f);
  EXPECT_TRUE(v[0]->samples().empty());
  EXPECT_TRUE(v[1]->samples().empty());
}

TEST(Mix, ClampsOnlyWithTwoOrMoreStreams) {
  std::vector<std::unique_ptr<CaptureStream>> one;
  one.push_back(stream_with({1.5f, -2.0f}));
  // A single stream passes through even outside [-1, 1].
  EXPECT_EQ(mix_streams(one), (std::vector<float>{1.5f, -2.0f}));
  std::vector<std::unique_ptr<CaptureStream>> two;
  two.push_back(stream_with({0.8f, -0.8f, 0.1f}));
  two.push_back(stream_with({0.8f, -0.8f}));
  // With two streams, 0.8 + 0.8 = 1.6 clamps to 1.0 and -1.6 to -1.0, while 0.1 from one stream
  // stays.
  EXPECT_EQ(mix_streams(two), (std::vector<float>{1.0f, -1.0f, 0.1f}));
  std::vector<std::unique_ptr<CaptureStream>> empty;
  empty.push_back(stream_with({}));
  empty.push_back(stream_with({}));
  EXPECT_TRUE(mix_streams(empty).empty());
}

struct Rig {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeProcessTable> procs = std::make_shared<FakeProcessTable>();
  FakeClock clock;
  std::atomic<bool> stop{false};
  std::vector<std::vector<float>> chunks;
  bool sink_open = true;
  CaptureEnv env() {
    auto a = audio;
    // The backend factory ignores the stop-flag pointer it is given.
    return CaptureEnv{[a](const std::atomic<bool>*) { return a->make_backend(); }, procs, &clock};
  }
  Result<CaptureEnd> run(const Target& t) {
    auto e = env();
    return capture_loop(
        t,
        [this](std::vector<float> c) {
          if (!sink_open) return false;
          chunks.push_back(std::move(c));
          return true;
        },
        stop, e);
  }
};

TEST(CaptureLoop, SystemRunsOnOpenedEndpointsAndStopsAfterOneMorePass) {
  test::LogCapture log;
  Rig r;
  r.audio->set_endpoints({{Endpoint{"a", "Speakers", EndpointState::Active},
                           Endpoint{"b", "Broken", EndpointState::Active},
                           Endpoint{"c", std::nullopt, EndpointState::Active},
                           Endpoint{"d", "Off", EndpointState::Disabled}},
                          std::string("a")});
  r.audio->set_device("a", "Speakers", mono16k());
  FakeSourceScript broken = mono16k();
  broken.open_error = "PulseAudio returned an error: No such entity (0x00000005)";
  r.audio->set_device("b", "Broken", broken);
  r.audio->set_device("c", std::nullopt, mono16k());
  // Sleep 1 queues audio on a. Sleep 2 queues audio on c and sets stop, so the pass after it still
  // sends c's chunk.
  r.clock.on_sleep = [&](int n) {
    if (n == 1) r.audio->push_packet("a", {0.5f, 0.5f});
    if (n == 2) {
      r.audio->push_packet("c", {0.25f});
      r.stop = true;  // set while sleeping: this pass still reads and sends
    }
  };
  auto end = r.run(SystemTarget{});
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::Stopped);
  // Two sleeps, two chunks, and one stop for each of the two opened streams, a and c.
  EXPECT_EQ(r.clock.sleeps(), 2);
  ASSERT_EQ(r.chunks.size(), 2u);
  EXPECT_EQ(r.chunks[0], (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(r.chunks[1], (std::vector<float>{0.25f}));
  EXPECT_EQ(r.audio->stops(), 2);
  auto lines = log.lines();
  EXPECT_EQ(lines.front(), "capture start: System");
  // The default endpoint is tagged "(default)", and the nameless endpoint c logs as "device".
  EXPECT_TRUE(has_line(lines, "Speakers (default): open, 16000 Hz, 1 ch"));
  EXPECT_TRUE(has_line(lines,
                       "Broken: cannot open (PulseAudio returned an error: No such entity (0x00000005))"));
  EXPECT_TRUE(has_line(lines, "device: open, 16000 Hz, 1 ch"));
  EXPECT_FALSE(has_line(lines, "Off: open, 16000 Hz, 1 ch"));
  EXPECT_EQ(lines.back(), "capture stop");
}

TEST(CaptureLoop, SystemWithNothingToOpen) {
  test::LogCapture log;
  Rig r;
  r.audio->set_endpoints({{Endpoint{"b", "Broken", EndpointState::Active}}, std::nullopt});
  FakeSourceScript broken;
  broken.open_error = "x";
  r.audio->set_device("b", "Broken", broken);
  auto end = r.run(SystemTarget{});
  ASSERT_FALSE(end.has_value());
  // When no endpoint opens, the error is kNoOutputDevice rather than the open error "x".
  EXPECT_EQ(end.error(), kNoOutputDevice);
  r.audio->set_endpoints_error("PulseAudio returned an error: Connection refused (0x00000006)");
  end = r.run(SystemTarget{});
  ASSERT_FALSE(end.has_value());
  // An error while listing endpoints is returned unchanged.
  EXPECT_EQ(end.error(), "PulseAudio returned an error: Connection refused (0x00000006)");
}

TEST(CaptureLoop, DeviceTargetThatIsGone) {
  test::LogCapture log;
  Rig r;
  auto end = r.run(DeviceTarget{"gone"});
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "no such device");
  // An unknown device fails with its error but writes no "cannot open" line.
  EXPECT_FALSE(has_line(log.lines(), "device: cannot open (no such device)"));
}

TEST(CaptureLoop, DeviceStreamBreaksWhileReading) {
  test::LogCapture log;
  Rig r;
  FakeSourceScript s = mono16k();
  s.read_error = "PulseAudio returned an error: Entity killed (0x0000000C)";
  r.audio->set_device("d", "Headset", s);
  auto end = r.run(DeviceTarget{"d"});
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "PulseAudio returned an error: Entity killed (0x0000000C)");
  // After a read error the stream is released without being stopped, and no "capture stop" line is
  // logged.
  EXPECT_EQ(r.audio->stops(), 0);  // released without stopping
  EXPECT_FALSE(has_line(log.lines(), "capture stop"));
}

TEST(CaptureLoop, ProgramEndsOnlyWhenAllPidsAreGone) {
  test::LogCapture log;
  Rig r;
  r.audio->set_process(7, mono16k());
  r.audio->set_process(9, mono16k());
  // The loop checks whether any pid in the list is still alive: pid 7 is gone but 9 runs, so
  // capture goes on.
  r.procs->set_alive({9});  // the first pid is gone, another still runs
  int exit_at = 0;
  r.clock.on_sleep = [&](int n) {
    if (n == 300) {
      r.procs->set_alive({});
      exit_at = n;
    }
    if (n == 1) r.audio->push_process_packet(9, {0.1f});
  };
  auto end = r.run(AppTarget{7, {7, 9}});
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::ProcessExited);
  // The check runs every 2 s (134 passes of 15 ms): not before the pids are gone.
  EXPECT_GT(r.clock.sleeps(), exit_at);
  // The bound allows one full 134-pass interval plus one pass after the pids vanish.
  EXPECT_LE(r.clock.sleeps(), exit_at + 135);
  // Only the packet pushed at sleep 1 becomes a chunk; empty passes send nothing.
  EXPECT_EQ(r.chunks.size(), 1u);
  auto lines = log.lines();
  EXPECT_TRUE(has_line(lines, "process 7: open, 16000 Hz, 1 ch"));
  EXPECT_TRUE(has_line(lines, "process 9: open, 16000 Hz, 1 ch"));
  EXPECT_EQ(lines.back(), "capture stop");
}

TEST(CaptureLoop, ProgramWithNoOpenableProcessGivesLastError) {
  test::LogCapture log;
  Rig r;
  FakeSourceScript a, b;
  a.open_error = "first";
  b.open_error = "second";
  r.audio->set_process(1, a);
  r.audio->set_process(2, b);
  auto end = r.run(AppTarget{1, {1, 2}});
  ASSERT_FALSE(end.has_value());
  // When no process opens, the error of the last one tried is returned, and each failure is
  // logged.
  EXPECT_EQ(end.error(), "second");
  auto lines = log.lines();
  EXPECT_TRUE(has_line(lines, "process 1: cannot open (first)"));
  EXPECT_TRUE(has_line(lines, "process 2: cannot open (second)"));
}

TEST(CaptureLoop, EmptyPassSendsNothingAndGoneSinkStops) {
  test::LogCapture log;
  Rig r;
  r.audio->set_device("d", "D", mono16k());
  r.clock.on_sleep = [&](int n) {
    if (n == 5) r.audio->push_packet("d", {0.3f});
  };
  r.sink_open = false;
  auto end = r.run(DeviceTarget{"d"});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, CaptureEnd::Stopped);
  // Passes 1 to 4 have no audio, so the sink is never called; the packet from sleep 5 meets the
  // closed sink, and the loop ends Stopped.
  EXPECT_EQ(r.clock.sleeps(), 5);  // four empty passes sent nothing
}

TEST(CaptureLoop, StatisticsEveryTenSeconds) {
  test::LogCapture log;
  Rig r;
  r.audio->set_device("d", "D", mono16k());
  r.clock.on_sleep = [&](int n) {
    if (n == 1) r.audio->push_packet("d", {0.125f, -0.5f});
    if (n == 700) r.stop = true;
  };
  auto end = r.run(DeviceTarget{"d"});
  ASSERT_TRUE(end.has_value());
  auto lines = log.lines();
  // 700 sleeps of 15 ms is 10.5 s, past the 10 s mark. The line reports 2 frames and the peak
  // |-0.5|, printed to three decimals.
  EXPECT_TRUE(has_line(lines, "D: 2 frames so far, peak 0.500 in the last 10 s"));
}

TEST(CaptureLoop, StopBeforeOpeningOpensNothing) {
  test::LogCapture log;
  Rig r;
  r.audio->set_process(7, mono16k());
  r.stop = true;
  auto end = r.run(AppTarget{7, {}});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, CaptureEnd::Stopped);
  // With stop already set, no format is offered to pid 7.
  EXPECT_TRUE(r.audio->offered("pid:7").empty());
}

TEST(CaptureLoop, StopWhileOpeningOpensNoMoreAndIsNoError) {
  test::LogCapture log;
  Rig r;
  FakeSourceScript first = mono16k();
  // The open hook sets stop and the open then fails; the loop treats this as a stop, not an error,
  // and never tries pid 2.
  first.on_open = [&] { r.stop = true; };
  first.open_error = "cut short";  // what a wait gives when the flag is set
  r.audio->set_process(1, first);
  r.audio->set_process(2, mono16k());
  auto end = r.run(AppTarget{1, {1, 2}});
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::Stopped);
  EXPECT_TRUE(r.audio->offered("pid:2").empty());
  EXPECT_EQ(log.lines().back(), "capture stop");
  // The same for a device whose opening is cut short.
  FakeSourceScript dev = mono16k();
  dev.on_open = [&] { r.stop = true; };
  dev.open_error = "cut short";
  r.audio->set_device("d", "D", dev);
  // Stop is cleared so the second run starts afresh with the same Rig.
  r.stop = false;
  end = r.run(DeviceTarget{"d"});
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::Stopped);
}

TEST(CaptureThread, EndHandlerSeesResultAndReleaseJoins) {
  test::LogCapture log;
  auto audio = std::make_shared<FakeAudio>();
  audio->set_device("d", "D", mono16k());
  std::atomic<int> ended{0};
  CaptureContext ctx;
  ctx.target = DeviceTarget{"d"};
  ctx.sink = [](std::vector<float>) { return true; };
  ctx.session = 5;
  ctx.env = CaptureEnv{[audio](const std::atomic<bool>*) { return audio->make_backend(); },
                       std::make_shared<FakeProcessTable>(), &real_clock()};
  ctx.on_end = [&](const CaptureContext& c, const Result<CaptureEnd>& r) {
    // The handler receives the context it was started with, session 5 included, together with the
    // loop's result.
    EXPECT_EQ(c.session, 5u);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, CaptureEnd::Stopped);
    ++ended;
  };
  auto h = start_capture(std::move(ctx));
  release_capture(std::move(h));
  // ended is 1 right after release_capture returns, so the end handler has run by then.
  EXPECT_EQ(ended.load(), 1);
}

}  // namespace
}  // namespace auro
