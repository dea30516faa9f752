/*
 * Tests for run_engine, driven entirely by the scripted fakes: each test queues inbox steps whose
 * before-actions flip the detector's speaking flag or queue finished segments, then runs the
 * engine until the script runs out and the inbox closes. Afterwards the fixture's logs show what
 * the loop asked of the detector, recogniser, classifier and translation hand-off, and the
 * recording sink shows the caption, level and sound events it sent. Time moves only through the
 * script and recognition durations, so the draft and level schedules can be checked to the
 * millisecond. Free-standing tests cover next_draft_interval, caption_json and emit_caption's
 * phrase counting and logging.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "asr/caption.h"
#include "asr/engine_loop.h"
#include "asr/engine_fakes.h"
#include "test_support/recording_sink.h"
#include "report/log.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using namespace std::chrono_literals;
using test::Step;
using nlohmann::json;

std::vector<float> tone(std::size_t n, float v = 0.1f) { return std::vector<float>(n, v); }

json cap(std::uint64_t id, const std::string& text, bool final) {
  return json{{"id", id}, {"text", text}, {"final", final}};
}

class EngineLoopTest : public ::testing::Test {
 protected:
  EngineLoopTest() : inbox(clock) {}

  // tagger_loads_before_success is the number of tagger load attempts that fail before one returns
  // a classifier; 1 means the first attempt fails and the second succeeds.
  Status run(bool with_tagger = false, int tagger_loads_before_success = 0,
             std::uint64_t detector_reset_samples = engine::kDetectorResetSamples) {
    EngineSetup setup{
        [this]() -> Result<LoadedRecognizer> {
          // With load_error set, loading fails before any fake is built, and run_engine returns
          // that error.
          if (load_error) return fail(*load_error);
          return LoadedRecognizer{std::make_unique<test::FakeDetector>(det),
                                  std::make_unique<test::FakeRecognizer>(rec, clock)};
        },
        [this, with_tagger, tagger_loads_before_success]() -> std::optional<TaggerState> {
          ++tagger_loads;
          if (!with_tagger || tagger_loads <= tagger_loads_before_success) return std::nullopt;
          return TaggerState{std::make_unique<test::FakeClassifier>(cls), {}};
        },
        [this] { ++ready_calls; },
        inbox,
        clock,
        sink,
        &handoff,
        detector_reset_samples};
    // Returns once the inbox reports closed, or earlier with the load error.
    return run_engine(setup);
  }

  std::vector<json> captions() const { return sink.payloads("caption"); }

  test::FakeClock clock;
  test::ScriptInbox inbox;
  test::DetectorLog det;
  test::RecognizerLog rec;
  test::ClassifierLog cls;
  test::FakeHandoff handoff;
  test::RecordingSink sink;
  std::optional<std::string> load_error;
  int ready_calls = 0;
  int tagger_loads = 0;
};

TEST_F(EngineLoopTest, PhraseGivesDraftsThenFinalWithTheSameIdAndTheNextPhraseTheNextId) {
  // Answers are used in call order: three drafts, the final of phrase 1, then the final of phrase
  // 2.
  rec.answers = {{"hel", 100ms}, {"hel", 100ms}, {"hello", 100ms}, {"hello world", 50ms},
                 {"again", 50ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });  // t=0: phrase 1, draft due at 300
  inbox.timeout();                                          // t=200: not yet
  inbox.timeout();                                          // t=400: draft "hel", ends 500, next 750
  inbox.timeout();                                          // t=700: not yet
  inbox.timeout();                                          // t=900: "hel" again: not sent
  inbox.timeout();                                          // t=1200: not yet
  inbox.timeout();                                          // t=1400: draft "hello"
  inbox.timeout([&] {                                       // segment closes
    det.speaking = false;
    det.segments.push_back(tone(400));
  });
  inbox.samples(tone(512), [&] { det.speaking = true; });  // phrase 2
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(300));
  });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(ready_calls, 1);
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "hel", false), cap(1, "hello", false),
                                           cap(1, "hello world", true), cap(2, "again", true)}));
  // The final of phrase 1 is recognised over the whole speech buffer.
  ASSERT_EQ(rec.inputs.size(), 5u);
  EXPECT_EQ(rec.inputs[3].size(), 512u);
  // With 100 ms recognitions the interval is 250 ms: the draft at 400 ends at 500 and the next is
  // due at 750, so it runs at the 900 time-out; that one ends at 1000, is due at 1250, and runs at
  // 1400.
  EXPECT_EQ(rec.started[0], SteadyTime{} + 400ms);
  EXPECT_EQ(rec.started[1], SteadyTime{} + 900ms);
  EXPECT_EQ(rec.started[2], SteadyTime{} + 1400ms);
}

TEST_F(EngineLoopTest, CaptionPayloadHasIdTextFinal) {
  EXPECT_EQ(json(caption_json(Caption{7, "a", true})), cap(7, "a", true));
  // The page receives the members in this order.
  EXPECT_EQ(caption_json(Caption{7, "a", true}).dump(), R"({"id":7,"text":"a","final":true})");
}

TEST_F(EngineLoopTest, EmptyFinalWithdrawsAShownDraftAndIsDroppedWithoutOne) {
  // The empty final of phrase 1 follows a shown draft, so it is sent as an empty final to withdraw
  // it; phrase 2 never showed a draft, so its empty final sends nothing.
  rec.answers = {{"maybe", 10ms}, {"", 10ms}, {"", 10ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.timeout();
  inbox.timeout();  // draft "maybe" at t=400
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(100));
  });
  inbox.samples(tone(512), [&] { det.speaking = true; });  // phrase 2, no draft yet
  inbox.samples(tone(10), [&] {
    det.speaking = false;
    det.segments.push_back(tone(100));
  });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "maybe", false), cap(1, "", true)}));
}

TEST_F(EngineLoopTest, ResetTurnsAShownDraftIntoTheFinal) {
  rec.answers = {{"half a", 10ms}, {"next", 10ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.timeout();
  inbox.timeout();  // draft
  // The reset ends phrase 1 without recognising again: the last draft text is re-sent as the final
  // under the same id, and the detector is reset once.
  inbox.reset([&] { det.speaking = false; });
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(100));
  });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(det.resets, 1);
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "half a", false), cap(1, "half a", true), cap(2, "next", true)}));
  // After the reset the buffer started again: the final saw only the new window.
  EXPECT_EQ(rec.inputs.back().size(), 512u);
}

TEST_F(EngineLoopTest, ResetWhileSpeakingBeforeAnyDraftSendsNothing) {
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.reset();
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(det.resets, 1);
  EXPECT_TRUE(captions().empty());
  EXPECT_TRUE(rec.inputs.empty());
}

TEST_F(EngineLoopTest, ResetKeepsThePeakForTheNextLevel) {
  inbox.timeout();        // t=200: level 0, next due 320
  inbox.samples({0.5f});  // t=200: not due
  inbox.reset();          // skips the rest of its pass
  inbox.timeout();        // t=400: the peak heard before the reset
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(sink.payloads("level"), (std::vector<json>{0.0f, 0.5f}));
}

// The first segment closes the phrase and is recognised over the whole 1024-sample speech buffer;
// the second arrives outside speech and is recognised over its own 200 samples under the next id.
TEST_F(EngineLoopTest, TwoSegmentsInOnePass) {
  rec.answers = {{"one", 10ms}, {"two", 10ms}};
  inbox.samples(tone(1024), [&] { det.speaking = true; });
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(300));
    det.segments.push_back(tone(200));
  });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "one", true), cap(2, "two", true)}));
  ASSERT_EQ(rec.inputs.size(), 2u);
  EXPECT_EQ(rec.inputs[0].size(), 1024u);
  EXPECT_EQ(rec.inputs[1].size(), 200u);
}

TEST_F(EngineLoopTest, SegmentsOutsideSpeechGetNewIdsAndTheirOwnSamples) {
  rec.answers = {{"late", 10ms}};
  inbox.samples(tone(512), [&] { det.segments.push_back(tone(77)); });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "late", true)}));
  EXPECT_EQ(rec.inputs[0].size(), 77u);
}

// Twice the recognition time, clamped to 250–1500 ms: 125 ms doubles to exactly 250, 700 ms gives
// 1400, 750 ms reaches the 1500 cap, and zero or negative times fall to 250.
TEST(DraftInterval, IsTwiceTheRecognitionTimeHeldBetweenLimits) {
  struct Case {
    std::chrono::nanoseconds took;
    std::chrono::milliseconds want;
  } cases[] = {{100ms, 250ms}, {400ms, 800ms}, {1000ms, 1500ms}, {0ms, 250ms}, {-5ms, 250ms}, {125ms, 250ms},
               {700ms, 1400ms}, {750ms, 1500ms}};
  for (const Case& c : cases) EXPECT_EQ(next_draft_interval(c.took), c.want) << c.took.count();
}

// Only drafts set the interval: the final's 10 ms does not bring it down to 250, so phrase 2's
// first draft is due 800 ms after it starts.
TEST_F(EngineLoopTest, DraftIntervalFollowsTheLastRecognitionAndCarriesToTheNextPhrase) {
  rec.answers = {{"a", 400ms}, {"ab", 400ms}, {"fin", 10ms}, {"x", 10ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });  // t=0, due 300
  inbox.timeout();                                          // 200
  inbox.timeout();                                          // 400: draft, ends 800, interval 800, due 1600
  for (int i = 0; i < 4; ++i) inbox.timeout();              // 1000 .. 1600: draft, ends 2000, due 2800
  inbox.timeout([&] {                                       // 2200: segment, final ends 2210
    det.speaking = false;
    det.segments.push_back(tone(10));
  });
  inbox.samples(tone(512), [&] { det.speaking = true; });  // phrase 2 at 2210: due 2210 + 800
  for (int i = 0; i < 4; ++i) inbox.timeout();              // 2410 .. 3010: draft at 3010
  ASSERT_TRUE(run().has_value());
  ASSERT_EQ(rec.started.size(), 4u);
  EXPECT_EQ(rec.started[0], SteadyTime{} + 400ms);
  EXPECT_EQ(rec.started[1], SteadyTime{} + 1600ms);
  EXPECT_EQ(rec.started[2], SteadyTime{} + 2200ms);
  EXPECT_EQ(rec.started[3], SteadyTime{} + 3010ms);
}

// The peak is taken by magnitude and held to 1, so -1.7 gives 1.0 and the NaN does not raise it;
// after each level is sent the peak starts again, so the next time-out reports 0.
TEST_F(EngineLoopTest, LevelIsZeroWithoutAudioAndCapsAtOne) {
  inbox.timeout();
  inbox.timeout();
  inbox.samples({0.2f, -1.7f, std::numeric_limits<float>::quiet_NaN()});  // same instant: not due yet
  inbox.timeout();
  inbox.timeout();
  ASSERT_TRUE(run().has_value());
  auto levels = sink.payloads("level");
  ASSERT_EQ(levels.size(), 4u);  // t=200, 400, 600, 800
  EXPECT_EQ(levels[0], 0.0f);
  EXPECT_EQ(levels[1], 0.0f);
  EXPECT_EQ(levels[2], 1.0f);
  EXPECT_EQ(levels[3], 0.0f);
}

// The level sent at 320 is the largest sample heard since the last one, 0.3 rather than the later
// 0.1.
TEST_F(EngineLoopTest, LevelWaitsTheLevelPeriod) {
  inbox.timeout();                                       // t=200: level, next due 320
  inbox.samples({0.3f}, [&] { clock.t += 100ms; });     // t=300: not due
  inbox.samples({0.1f}, [&] { clock.t += 20ms; });      // t=320: due, peak 0.3
  ASSERT_TRUE(run().has_value());
  auto levels = sink.payloads("level");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1].dump(), "0.3");
}

// 21,000 samples arrive outside speech. Window k starts at sample 512k, so 41 windows cover 0 to
// 20,991 with no repeats; the buffer keeps only the last 16,384, starting at 21000 - 16384 = 4616,
// and the phrase's draft sees those plus the 600 new samples.
TEST_F(EngineLoopTest, OutsideSpeechTheBufferIsCutTo16384AndNoSampleIsFedTwice) {
  std::vector<float> first(20000), second(1000);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(20000 + i);
  rec.answers = {{"d", 10ms}};
  inbox.samples(first);
  inbox.samples(second);
  inbox.timeout([&] { det.speaking = true; });
  inbox.samples(tone(600, 0.0f));  // starts the phrase
  inbox.timeout();
  inbox.timeout();
  ASSERT_TRUE(run().has_value());
  // The windows cover the stream in order without gaps or repeats.
  ASSERT_GE(det.windows.size(), 41u);
  for (std::size_t k = 0; k < 41; ++k) EXPECT_EQ(det.windows[k][0], static_cast<float>(512 * k)) << k;
  // The draft sees the kept 16,384 samples plus what came after.
  ASSERT_EQ(rec.inputs.size(), 1u);
  EXPECT_EQ(rec.inputs[0].size(), 16384u + 600u);
  EXPECT_EQ(rec.inputs[0][0], static_cast<float>(21000 - 16384));
}

// A failed load stops before anything else happens: ready is never called, no tagger is loaded,
// nothing is sent and the single queued step is never read.
TEST_F(EngineLoopTest, LoadFailureReturnsItsErrorAndDoesNothingElse) {
  load_error = kVadLoadError;
  inbox.samples(tone(512));
  Status st = run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), kVadLoadError);
  EXPECT_EQ(ready_calls, 0);
  EXPECT_EQ(tagger_loads, 0);
  EXPECT_TRUE(sink.all().empty());
  EXPECT_EQ(inbox.steps.size(), 1u);
}

// The 25 loud chunks (25,600 samples) are classified in one call and their label is sent as the
// sound "dog"; the quiet chunks that follow never reach the classifier.
TEST_F(EngineLoopTest, LoudNonSpeechIsTaggedOnceAndQuietIsDropped) {
  cls.answer = {{"Bark", 0, 0.9f}};
  for (int i = 0; i < 25; ++i) inbox.samples(tone(1024, 0.5f));  // 25,600 loud samples
  for (int i = 0; i < 26; ++i) inbox.samples(tone(1024, 0.005f));  // quiet
  ASSERT_TRUE(run(/*with_tagger=*/true).has_value());
  EXPECT_EQ(cls.call_sizes, (std::vector<std::size_t>{25600}));
  EXPECT_EQ(sink.payloads("sound"), (std::vector<json>{"dog"}));
}

// Collection grows by whole chunks, so the ninth 3000-sample chunk brings it to 27,000 and all of
// it is classified in one call.
TEST_F(EngineLoopTest, WholeChunksAreCollectedForTagging) {
  cls.answer = {{"Bark", 0, 0.9f}};
  for (int i = 0; i < 9; ++i) inbox.samples(tone(3000, 0.5f));  // 27,000 at the ninth chunk
  ASSERT_TRUE(run(true).has_value());
  EXPECT_EQ(cls.call_sizes, (std::vector<std::size_t>{27000}));
}

// Audio heard while speaking is not collected as non-speech, yet the finished phrase is classified
// once over 512 + 30 × 1024 = 31,232 samples.
TEST_F(EngineLoopTest, SpeechIsNotCollectedForTaggingButPhrasesAreTagged) {
  cls.answer = {{"Laughter", 0, 0.5f}};
  rec.answers = {{"", 10ms}};
  inbox.samples(tone(512, 0.5f), [&] { det.speaking = true; });
  for (int i = 0; i < 30; ++i) inbox.samples(tone(1024, 0.5f));
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(10));
  });
  ASSERT_TRUE(run(true).has_value());
  // Only the finished phrase, with all its audio, without a loudness check.
  ASSERT_EQ(cls.call_sizes.size(), 1u);
  EXPECT_EQ(cls.call_sizes[0], 512u + 30 * 1024u);
  EXPECT_EQ(sink.payloads("sound"), (std::vector<json>{"laughter"}));
}

// The tagger load fails at start-up; the next attempt comes 30 s later, and after it succeeds the
// loud audio is classified.
TEST_F(EngineLoopTest, AMissingTaggerIsTriedAgainEvery30Seconds) {
  cls.answer = {{"Bark", 0, 0.9f}};
  // 150 time-outs of 200 ms = 30 s: the retry comes on the last one.
  for (int i = 0; i < 149; ++i) inbox.timeout();
  inbox.timeout();
  for (int i = 0; i < 25; ++i) inbox.samples(tone(1024, 0.5f));
  ASSERT_TRUE(run(true, /*tagger_loads_before_success=*/1).has_value());
  EXPECT_EQ(tagger_loads, 2);
  EXPECT_EQ(cls.call_sizes.size(), 1u);
}

// 320,000 samples are within the limit and are sent as PhraseAudio with id 1; the 320,001-sample
// phrase sends no job.
TEST_F(EngineLoopTest, CloudTranslationGetsPhraseAudioUpTo20Seconds) {
  handoff.direction = TranslationBackend::cloud;
  rec.answers = {{"a", 1ms}, {"b", 1ms}};
  inbox.samples(tone(512), [&] { det.segments.push_back(tone(320000)); });
  inbox.samples(tone(512), [&] { det.segments.push_back(tone(320001)); });
  ASSERT_TRUE(run().has_value());
  ASSERT_EQ(handoff.jobs.size(), 1u);
  const auto* job = std::get_if<PhraseAudio>(&handoff.jobs[0]);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->id, 1u);
  EXPECT_EQ(job->samples.size(), 320000u);
}

// The draft and the empty final (the withdrawal) queue nothing; only phrase 2's text final goes
// out, as PhraseText with id 2.
TEST_F(EngineLoopTest, LocalTranslationGetsOnlyNonBlankFinals) {
  handoff.direction = TranslationBackend::local;
  rec.answers = {{"draft", 1ms}, {"", 1ms}, {"real words", 1ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.timeout();
  inbox.timeout();  // draft
  inbox.timeout([&] {
    det.speaking = false;
    det.segments.push_back(tone(5));
  });  // empty final: withdrawal
  inbox.samples(tone(512), [&] { det.segments.push_back(tone(5)); });
  ASSERT_TRUE(run().has_value());
  ASSERT_EQ(handoff.jobs.size(), 1u);
  const auto* job = std::get_if<PhraseText>(&handoff.jobs[0]);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->id, 2u);
  EXPECT_EQ(job->text, "real words");
}

// A final of only a no-break space and a space still counts as a recognised phrase and is sent,
// but nothing is queued for translation.
TEST(EmitCaption, BlankFinalIsNotTranslatedButIsCountedAndSent) {
  test::RecordingSink sink;
  test::FakeHandoff handoff;
  handoff.direction = TranslationBackend::local;
  const auto before = recognized_phrase_count();
  emit_caption(sink, &handoff, Caption{3, "\u00a0 ", true});
  EXPECT_TRUE(handoff.jobs.empty());
  EXPECT_EQ(recognized_phrase_count(), before + 1);
  EXPECT_EQ(sink.payloads("caption").size(), 1u);
}

// The count is shared across the whole process, so the loop emits until it lands on a multiple of
// 20; the empty final and the draft after it must not raise the count, and the log must name the
// new count but not the one before it.
TEST(EmitCaption, LogsThePhraseCountAtOneAndEveryTwentieth) {
  test::TempDir dir;
  init_log(dir.path());
  test::RecordingSink sink;
  // The count is process-wide; bring it to the next multiple of 20.
  std::uint64_t count = recognized_phrase_count();
  // Do-while emits at least once, so the count is raised even when it already sits on a multiple
  // of 20.
  do {
    emit_caption(sink, nullptr, Caption{1, "x", true});
    ++count;
  } while (count % 20 != 0);
  emit_caption(sink, nullptr, Caption{1, "", true});    // not counted
  emit_caption(sink, nullptr, Caption{1, "y", false});  // not counted
  EXPECT_EQ(recognized_phrase_count(), count);
  const std::string tail = log_tail(3);
  EXPECT_NE(tail.find("recognized phrases: " + std::to_string(count)), std::string::npos) << tail;
  EXPECT_EQ(tail.find("recognized phrases: " + std::to_string(count - 1)), std::string::npos);
}

// With a limit of 2048 samples, the four idle windows reach it and renew the detector; passing the
// limit while speaking does not, and the renewal waits until the phrase's final, for two resets in
// all.
TEST_F(EngineLoopTest, ALongRunResetsTheDetectorOnlyOutsideSpeech) {
  rec.answers = {{"words", 1ms}};
  inbox.samples(tone(2048));                                // 4 windows idle: renewed
  inbox.samples(tone(512), [&] { det.speaking = true; });  // phrase starts
  inbox.samples(tone(2048));                                // past the limit in speech: kept
  inbox.samples(tone(10), [&] {
    det.speaking = false;
    det.segments.push_back(tone(5));
  });  // the phrase ends: renewed after its final
  ASSERT_TRUE(run(false, 0, /*detector_reset_samples=*/2048).has_value());
  EXPECT_EQ(det.resets, 2);
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "words", true)}));
}

// Both steps are taken before the script closes the inbox, so the phrase still ends with its final
// caption.
TEST_F(EngineLoopTest, MessagesQueuedBeforeTheCloseAreProcessed) {
  rec.answers = {{"last words", 1ms}};
  inbox.samples(tone(512), [&] { det.speaking = true; });
  inbox.samples(tone(10), [&] {
    det.speaking = false;
    det.segments.push_back(tone(5));
  });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(captions(), (std::vector<json>{cap(1, "last words", true)}));
}

}  // namespace
}  // namespace auro
