// The process-wide queue: the first enqueue starts the one worker thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "translate/translate_queue.h"

namespace auro::translate {
namespace {

int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string value;
    std::getline(comm, value);
    count += value == name;
  }
  if (dir != nullptr) ::closedir(dir);
  return count;
}

// The new thread names itself when it starts running: wait for that.
int settled_count(const std::string& name) {
  for (int i = 0; i < 500 && threads_named(name) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return threads_named(name);
}

TEST(QueueOnce, FirstEnqueueStartsExactlyOneTranslateThread) {
  TranslateApp app;  // no application state: every job is dropped by the worker
  EXPECT_EQ(threads_named("translate"), 0);
  enqueue_translation(app, TextJob{1, "a"});
  EXPECT_EQ(settled_count("translate"), 1);
  for (std::uint64_t id = 2; id < 10; ++id) enqueue_translation(app, AudioJob{id, {0.1f}});
  EXPECT_EQ(threads_named("translate"), 1);
}

}  // namespace
}  // namespace auro::translate
