// Points the log at a fresh folder for one test and reads back its lines
// without their time stamps.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "report/log.h"
#include "test_support/temp_dir.h"

namespace auro::test {

class LogCapture {
 public:
  LogCapture() { init_log(dir_.path()); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(log_tail(100000));
    std::string line;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      sp = sp == std::string::npos ? sp : line.find(' ', sp + 1);
      out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace auro::test
