// Fakes for the engine loop: a hand-driven clock, a scripted inbox, and a
// detector, recogniser, classifier and translation hand-off that record what
// the loop asks of them.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asr/engine_loop.h"

namespace auro::test {

using namespace std::chrono_literals;

// Time moves only when sleep_for adds to t or a test or fake writes t directly, so every timestamp
// the loop sees is one the script chose; it starts at SteadyTime{}.
class FakeClock : public Clock {
 public:
  SteadyTime now() override { return t; }
  void sleep_for(std::chrono::milliseconds d) override { t += d; }
  SteadyTime t{};
};

// One step of the script: an optional action first, then either a message
// or a time-out that moves the clock to the deadline.
struct Step {
  // Runs before the message is delivered or the time-out is taken, so detector flags, queued
  // segments or clock jumps it sets are already visible when the loop handles this step.
  std::function<void()> before;
  std::optional<AudioMsg> msg;
};

class ScriptInbox : public AudioInbox {
 public:
  explicit ScriptInbox(FakeClock& clock) : clock_(clock) {}
  // Each call consumes one step; an empty queue reports closed, which is how a test ends its run.
  Received receive_until(SteadyTime deadline, AudioMsg& out) override {
    if (steps.empty()) return Received::closed;
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.before) step.before();
    if (!step.msg) {
      // Jumping straight to the deadline makes each time-out step last exactly as long as the loop
      // chose to wait, e.g. 200 ms per bare time-out in the tests.
      clock_.t = deadline;
      return Received::timeout;
    }
    out = std::move(*step.msg);
    return Received::message;
  }
  void samples(std::vector<float> s, std::function<void()> before = {}) {
    steps.push_back({std::move(before), AudioMsg(std::move(s))});
  }
  void reset(std::function<void()> before = {}) { steps.push_back({std::move(before), AudioMsg(AudioReset{})}); }
  void timeout(std::function<void()> before = {}) { steps.push_back({std::move(before), std::nullopt}); }
  // Public so a test can see how many steps were never consumed.
  std::deque<Step> steps;

 private:
  FakeClock& clock_;
};

// Shared by the test and the FakeDetector: the test sets speaking and queues segments, and the
// detector records windows and resets into it.
struct DetectorLog {
  std::vector<std::vector<float>> windows;
  int resets = 0;
  bool speaking = false;
  std::deque<std::vector<float>> segments;
};

class FakeDetector : public SpeechDetector {
 public:
  explicit FakeDetector(DetectorLog& log) : log_(log) {}
  // Copies each window so later checks see exactly what was fed, in order.
  void accept(std::span<const float> w) override { log_.windows.emplace_back(w.begin(), w.end()); }
  bool detected() override { return log_.speaking; }
  // Hands out queued segments first in, first out, one per call, and nullopt once none are left.
  std::optional<std::vector<float>> take_segment() override {
    if (log_.segments.empty()) return std::nullopt;
    auto s = std::move(log_.segments.front());
    log_.segments.pop_front();
    return s;
  }
  // Only counts; speaking and the queued segments are left as they are.
  void reset() override { ++log_.resets; }

 private:
  DetectorLog& log_;
};

struct RecognizerLog {
  // Answers in order: text and how long the recognition takes.
  std::deque<std::pair<std::string, std::chrono::milliseconds>> answers;
  std::vector<std::vector<float>> inputs;
  std::vector<SteadyTime> started;
};

class FakeRecognizer : public SpeechRecognizer {
 public:
  FakeRecognizer(RecognizerLog& log, FakeClock& clock) : log_(log), clock_(clock) {}
  // Input and start time are recorded before answering, and the clock moves by the answer's
  // duration, which is what the loop's draft timing reacts to; with no answers left it returns an
  // empty string and no time passes.
  std::string recognize(std::span<const float> s) override {
    log_.inputs.emplace_back(s.begin(), s.end());
    log_.started.push_back(clock_.t);
    if (log_.answers.empty()) return {};
    auto [text, took] = log_.answers.front();
    log_.answers.pop_front();
    clock_.t += took;
    return text;
  }

 private:
  RecognizerLog& log_;
  FakeClock& clock_;
};

struct ClassifierLog {
  std::vector<AudioEvent> answer;
  std::vector<std::size_t> call_sizes;
};

class FakeClassifier : public SoundClassifier {
 public:
  explicit FakeClassifier(ClassifierLog& log) : log_(log) {}
  // Records only the sample count, ignores the int argument and gives the same answer on every
  // call.
  std::vector<AudioEvent> classify(std::span<const float> s, int) override {
    log_.call_sizes.push_back(s.size());
    return log_.answer;
  }

 private:
  ClassifierLog& log_;
};

class FakeHandoff : public PhraseHandoff {
 public:
  // Left empty, the loop sees no translation backend; tests set cloud or local.
  std::optional<TranslationBackend> backend() override { return direction; }
  void enqueue(PhraseJob job) override { jobs.push_back(std::move(job)); }
  std::optional<TranslationBackend> direction;
  std::vector<PhraseJob> jobs;
};

}  // namespace auro::test
