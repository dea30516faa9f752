// Listening control over the speech engine's real channel, through the
// engine hook the application uses.
// GCC's flow analysis at -O2 takes the vector inside a moved std::variant
// for possibly uninitialised in Receiver::take: a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <variant>

#include "app/listening.h"
#include "listening_rig.h"

namespace auro {
namespace {

using nlohmann::json;
using test::Rig;

// The application's own engine hook, over the sender in Auro::engine_tx.
TEST(EngineAudio, StopCaptureClearsTheSlotsAndResetsTheEngine) {
  Rig r;
  r.app->env.engine = [&r] { return engine_audio(r.auro); };
  auto [tx, rx] = make_channel<AudioMsg>();
  r.auro.engine_tx.set(Auro::EngineSender{tx, 1});
  r.auro.waiting.set(Waiting{"game", 1, "Game"});
  r.auro.listening.set(json{{"on", true}});
  stop_capture(*r.app);
  EXPECT_FALSE(r.auro.waiting.get().has_value());
  EXPECT_FALSE(r.auro.listening.get().has_value());
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<AudioReset>(*got));
  EXPECT_TRUE(r.events.events.empty());
}

TEST(EngineAudio, StopCaptureWithAGoneEngineIsQuiet) {
  Rig r;
  r.app->env.engine = [&r] { return engine_audio(r.auro); };
  auto [tx, rx] = make_channel<AudioMsg>();
  r.auro.engine_tx.set(Auro::EngineSender{tx, 1});
  rx.close();
  r.auro.listening.set(json{{"on", true}});
  stop_capture(*r.app);
  EXPECT_FALSE(r.auro.listening.get().has_value());
  EXPECT_TRUE(r.events.events.empty());
}

TEST(EngineAudio, EngineAudioIsNoneWithoutAnEngine) {
  Rig r;
  EXPECT_FALSE(engine_audio(r.auro).has_value());
  auto [tx, rx] = make_channel<AudioMsg>();
  r.auro.engine_tx.set(Auro::EngineSender{tx, 3});
  auto audio = engine_audio(r.auro);
  ASSERT_TRUE(audio.has_value());
  EXPECT_TRUE(audio->samples(std::vector<float>{0.5f, -0.5f}));
  EXPECT_TRUE(audio->reset());
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<std::vector<float>>(*first));
  auto second = rx.try_recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<AudioReset>(*second));
}

}  // namespace
}  // namespace auro
