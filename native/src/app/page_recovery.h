// Which pages to load again after the web process that draws them ended. All
// windows share one web process, so one end reaches every window and the next
// start serves them all. The overlay, which carries the captions, loads first;
// the other pages wait until it has loaded, so that no page asks for another
// start while one is under way. A web process that keeps ending before any
// page is back is not started again: the pages stay blank until the user asks
// for them (opens the main window). Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace auro {

class PageRecovery {
 public:
  // Ends in a row, with no page loaded in between, after which the pages
  // stay blank.
  static constexpr int kMaxEndsInARow = 3;

  enum class Ended {
    Reload,      // the page is loaded again in its turn
    GivenUp,     // this end was one too many: no page is loaded again
    StaysBlank,  // the pages were given up already
  };
  using Exists = std::function<bool(const std::string& label)>;

  // The web process of a window's page ended.
  Ended page_ended(const std::string& label);
  // The pages to load now: nothing while a load is under way or after giving
  // up; otherwise the overlay alone when it waits, or else every waiting
  // page. Windows that are gone are dropped.
  std::vector<std::string> next(const std::string& overlay_label, const Exists& exists);
  // A window's page loaded: a start that serves the pages works, so ends are
  // counted anew, and the pages that waited for it may have their turn.
  void page_loaded(const std::string& label);
  // The user asks for the pages: true when they had been given up, and are
  // then loaded again in their turn (next()).
  bool try_again();

 private:
  std::set<std::string> waiting_;  // blank, not yet loaded again
  std::set<std::string> loading_;  // loaded again, not yet back
  int ends_in_a_row_ = 0;
  bool given_up_ = false;
};

}  // namespace auro
