// Deadline contexts: a cancellation token with an optional deadline, derived
// from a parent. A derived context ends when its parent ends, when it is
// cancelled, or when its deadline passes. Waiters wake at once on
// cancellation and at the deadline; nothing polls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace brevane::core {

using Clock = std::chrono::steady_clock;

// The two errors a context can report; compare with is().
const Error& contextCanceled();    // "context canceled"
const Error& deadlineExceeded();   // "context deadline exceeded"

class Context {
 public:
  // The root that never ends.
  static Context background();
  // Same as background(), so that a context can be a plain member.
  Context() : Context(background()) {}

  // Empty while the context is live; contextCanceled() or deadlineExceeded() once it ended.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }
  std::optional<Clock::time_point> deadline() const;

  // Blocks until the context ends or `until` passes; returns err().
  Error waitUntil(Clock::time_point until) const;
  // Blocks until the context ends (forever for background()).
  Error wait() const;

  // Runs `fn` once when the context is cancelled (directly or through a
  // parent); at once if it already is. Deadlines do not trigger it: callers
  // that sleep in the kernel use deadline() as their timeout. Destroying the
  // returned registration unregisters `fn` and waits for a call in progress.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    struct Entry;
    std::shared_ptr<Entry> entry_;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  struct State;

 private:
  friend class Canceler;
  friend std::pair<Context, class Canceler> withDeadline(const Context&, Clock::time_point);
  friend std::pair<Context, class Canceler> withCancel(const Context&);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Cancels its context when told to or when destroyed, so a task's context is
// released on every way out. Move-only.
class Canceler {
 public:
  Canceler() = default;
  Canceler(Canceler&&) noexcept = default;
  Canceler& operator=(Canceler&& other) noexcept;
  Canceler(const Canceler&) = delete;
  Canceler& operator=(const Canceler&) = delete;
  ~Canceler() { cancel(); }
  void cancel();

 private:
  friend std::pair<Context, Canceler> withDeadline(const Context&, Clock::time_point);
  friend std::pair<Context, Canceler> withCancel(const Context&);
  explicit Canceler(std::shared_ptr<Context::State> s) : state_(std::move(s)) {}
  std::shared_ptr<Context::State> state_;
};

std::pair<Context, Canceler> withCancel(const Context& parent);
std::pair<Context, Canceler> withDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, Canceler> withTimeout(const Context& parent, Clock::duration timeout);

}  // namespace brevane::core
