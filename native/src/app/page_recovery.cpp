#include "app/page_recovery.h"

namespace auro {

PageRecovery::Ended PageRecovery::page_ended(const std::string& label) {
  // A page that was loading when the process ended means the new start
  // failed too; otherwise only the first window to report an end counts it,
  // the others heard the same end.
  const bool new_end = !loading_.empty() || waiting_.empty();
  waiting_.insert(loading_.begin(), loading_.end());
  loading_.clear();
  waiting_.insert(label);
  if (given_up_) return Ended::StaysBlank;
  if (new_end && ++ends_in_a_row_ >= kMaxEndsInARow) {
    given_up_ = true;
    return Ended::GivenUp;
  }
  return Ended::Reload;
}

std::vector<std::string> PageRecovery::next(const std::string& overlay_label, const Exists& exists) {
  std::erase_if(loading_, [&](const std::string& label) { return !exists(label); });
  std::erase_if(waiting_, [&](const std::string& label) { return !exists(label); });
  if (given_up_ || !loading_.empty() || waiting_.empty()) return {};
  if (waiting_.contains(overlay_label)) {
    waiting_.erase(overlay_label);
    loading_.insert(overlay_label);
    return {overlay_label};
  }
  std::vector<std::string> batch(waiting_.begin(), waiting_.end());
  loading_.swap(waiting_);
  return batch;
}

void PageRecovery::page_loaded(const std::string& label) {
  ends_in_a_row_ = 0;
  loading_.erase(label);
  waiting_.erase(label);
}

bool PageRecovery::try_again() {
  if (!given_up_) return false;
  given_up_ = false;
  ends_in_a_row_ = 0;
  return true;
}

}  // namespace auro
