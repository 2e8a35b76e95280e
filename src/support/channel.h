#pragma once
// An unbounded multi-producer, single-consumer channel.
//
// Sending never blocks; a send after the receiver is gone fails quietly
// (returns false). The receiver can tell "empty for now" from "every sender
// is gone".

#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace support {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::vector<T> queue;  ///< sent, not yet taken by the receiver, oldest first
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

/// Creates a channel and returns its two ends.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

/// A sending end. Copies are further senders on the same channel.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  /// Queues `value`; false when the receiver is gone (or the sender is empty).
  bool send(T value) const {
    if (!state_) {
      return false;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      return false;
    }
    state_->queue.push_back(std::move(value));
    return true;
  }

  /// Queues every value of `values` in order, taking the lock once, and
  /// leaves `values` empty; false when the receiver is gone (or the sender
  /// is empty), the values then being dropped.
  bool send_all(std::vector<T>& values) const {
    bool sent = false;
    if (state_) {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        if (state_->queue.empty()) {
          // The emptied buffer comes back to the caller to fill again.
          state_->queue.swap(values);
        } else {
          state_->queue.insert(state_->queue.end(), std::make_move_iterator(values.begin()),
                               std::make_move_iterator(values.end()));
        }
        sent = true;
      }
    }
    values.clear();
    return sent;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  void detach() noexcept {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// What a non-blocking receive found.
enum class RecvStatus { Value, Empty, Disconnected };

/// The receiving end; it cannot be copied.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept
      : state_(std::move(other.state_)),
        taken_(std::move(other.taken_)),
        next_(std::exchange(other.next_, 0)) {
    other.taken_.clear();
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      taken_ = std::move(other.taken_);
      next_ = std::exchange(other.next_, 0);
      other.taken_.clear();
    }
    return *this;
  }
  ~Receiver() { close(); }

  /// Takes the oldest queued value without waiting. `Empty` means senders
  /// remain; `Disconnected` means the queue is drained and none remain.
  RecvStatus try_recv(T& out) {
    if (!state_) {
      return RecvStatus::Disconnected;
    }
    if (next_ == taken_.size()) {
      // Everything taken so far is handed out: take what was sent since in
      // one go, leaving the emptied buffer for the senders to fill again.
      taken_.clear();
      next_ = 0;
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) {
        return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
      }
      taken_.swap(state_->queue);
    }
    out = std::move(taken_[next_++]);
    return RecvStatus::Value;
  }

  /// Drops the receiving end: later sends fail, queued values are released.
  void close() noexcept {
    if (state_) {
      std::vector<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
      }
      state_.reset();
      taken_.clear();
      next_ = 0;
    }
  }

  [[nodiscard]] bool is_open() const noexcept { return static_cast<bool>(state_); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
  std::vector<T> taken_;  ///< taken from the channel in one go, handed out from next_
  std::size_t next_ = 0;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  Receiver<T> receiver(state);
  Sender<T> sender(std::move(state));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace support
