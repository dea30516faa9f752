// The one owner of a file descriptor: closes it when dropped. Move-only.
#pragma once

#include <unistd.h>

#include <utility>

namespace auro {

class UniqueFd {
 public:
  // Takes `fd` (negative: holds nothing, as a failed open returns).
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }

  // Closes now, ignoring the outcome; afterwards nothing is held.
  void reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // Closes now and reports a failed close (the last chance to see a write
  // error), leaving errno as close set it.
  bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace auro
