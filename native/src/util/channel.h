// An unbounded multi-producer, single-consumer channel.
//
// Bound and overflow: none. The queue grows with every send until the
// receiver takes the items; producers never block and never drop. Use it only
// where the consumer keeps up on average (the audio path: about 30 small
// chunks a second).
//
// Closing: the channel closes when every Sender is gone, when close() is
// called on either end, or when the Receiver is gone. After closing, send()
// fails and hands nothing over; the receiver still drains what was queued
// before the close (unless the Receiver itself was dropped, which discards it).
//
// Thread-safety: Senders may be copied and used from any threads; the
// Receiver is for one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace auro {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;
};
}  // namespace detail

// Why recv_until returned without a value.
enum class RecvError { Timeout, Closed };

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`. False when the channel is closed; the value is dropped.
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Closes the channel for every sender; queued items stay for the receiver.
  void close() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
  }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) state_->closed = true;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      discard();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { discard(); }

  // Waits for the next value; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
    return take(lock);
  }

  // Waits until `deadline` (steady clock) for the next value.
  template <class Clock, class Duration>
  std::pair<std::optional<T>, RecvError> recv_until(
      std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    bool ready = state_->ready.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->closed; });
    if (!ready) return {std::nullopt, RecvError::Timeout};
    auto value = take(lock);
    return {std::move(value), RecvError::Closed};
  }

  // Waits at most `timeout`. The error member is meaningful only when no
  // value came back.
  template <class Rep, class Period>
  std::pair<std::optional<T>, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // The next value when one is queued, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Closes the channel: later sends fail; queued items can still be taken.
  void close() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
  }

  // True when the channel is closed (queued items may remain).
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return std::optional<T>(std::move(value));
  }

  void discard() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new open channel with one sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace auro
