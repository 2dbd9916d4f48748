// Thread-safe hand-over between threads: a bounded queue that drops what does not fit, and a latch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qov {

// A first-in first-out queue of at most `capacity` items. Producers never block: try_push refuses (and drops) an
// item when the queue is full or closed. Consumers block in pop until an item comes or the queue is closed; items
// pushed before close() are still handed out, and only then does pop report the end with an empty optional.
template <class T>
class BoundedQueue {
 public:
  // A capacity of 0 makes a queue that refuses everything.
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds the item, or drops it and returns false when the queue is full or closed.
  bool try_push(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) {
        ++dropped_;
        return false;
      }
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // The oldest item, waiting for one as long as needed; empty once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take(lock);
  }

  // The oldest item, waiting until `deadline` at most; empty on time-out, or once closed and drained.
  template <class Clock, class Duration>
  std::optional<T> pop_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mu_);
    ready_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; });
    return take(lock);
  }

  template <class Rep, class Period>
  std::optional<T> pop_for(const std::chrono::duration<Rep, Period>& timeout) {
    return pop_until(std::chrono::steady_clock::now() + timeout);
  }

  // The oldest item if there is one, without waiting.
  std::optional<T> try_pop() {
    std::unique_lock lock(mu_);
    return take(lock);
  }

  // Refuses further pushes and wakes every waiting consumer. Idempotent.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }
  // How many items try_push has refused so far.
  size_t dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
  size_t dropped_ = 0;
};

// A count that threads bring down to zero; waiters are released when it gets there. Unlike std::latch it can be
// waited on with a deadline. Counting down past zero leaves it at zero.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count > 0 ? count : 0) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    bool released = false;
    {
      std::lock_guard lock(mu_);
      if (count_ == 0 || n <= 0) return;
      count_ = n >= count_ ? 0 : count_ - n;
      released = count_ == 0;
    }
    if (released) done_.notify_all();
  }

  void wait() const {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return count_ == 0; });
  }

  // True when the count reached zero by `deadline`.
  template <class Clock, class Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) const {
    std::unique_lock lock(mu_);
    return done_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

  template <class Rep, class Period>
  bool wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

  bool try_wait() const {
    std::lock_guard lock(mu_);
    return count_ == 0;
  }
  std::ptrdiff_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable done_;
  std::ptrdiff_t count_;
};

}  // namespace qov
