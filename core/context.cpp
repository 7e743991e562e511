/*
 * Each context shares one State with its Canceler; a parent reaches its children and callbacks
 * only through weak pointers. Cancelling a State records the error once, wakes waiters, then
 * cancels live children and fires live callbacks. Deadlines are never timed: errLocked compares
 * the clock on each query, and waits clamp their timeout to the deadline.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace brevane::core {

const Error& contextCanceled() {
  static const Error err("context canceled");
  return err;
}

const Error& deadlineExceeded() {
  static const Error err("context deadline exceeded");
  return err;
}

struct Context::Registration::Entry {
  std::mutex callMutex;  // held while fn runs, so unregistering waits for it
  std::function<void()> fn;
  bool active = true;
  // Checking and clearing active under callMutex makes fn run at most once, and lets
  // ~Registration, which takes the same mutex, block until a running call returns.
  void fire() {
    std::lock_guard lock(callMutex);
    if (!active) return;
    active = false;
    fn();
  }
};

struct Context::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Clock::time_point> deadline;
  Error cancelErr;  // set once, when cancelled
  std::vector<std::weak_ptr<Registration::Entry>> callbacks;
  std::vector<std::weak_ptr<State>> children;

  // Callbacks and children are swapped out under the lock but run after it is released, so they
  // may take other locks or call into this context. A second cancel returns early and keeps the
  // first error.
  void cancel(const Error& why) {
    std::vector<std::weak_ptr<Registration::Entry>> cbs;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mutex);
      if (cancelErr) return;
      cancelErr = why;
      cbs.swap(callbacks);
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel(why);
    }
    for (auto& weak : cbs) {
      if (auto entry = weak.lock()) entry->fire();
    }
  }

  // Cancellation wins over the deadline: a context cancelled before its deadline keeps reporting
  // contextCanceled() after the deadline passes.
  Error errLocked() const {
    if (cancelErr) return cancelErr;
    if (deadline && Clock::now() >= *deadline) return deadlineExceeded();
    return {};
  }
};

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Moving the current entry into a temporary lets its destructor unregister the old callback
    // when this scope ends.
    Registration old(std::move(*this));
    entry_ = std::move(other.entry_);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!entry_) return;
  std::lock_guard lock(entry_->callMutex);
  entry_->active = false;
}

Context Context::background() {
  // No Canceler ever holds the root State, so it is never cancelled and has no deadline.
  static const auto root = std::make_shared<State>();
  return Context(root);
}

Error Context::err() const {
  std::lock_guard lock(state_->mutex);
  return state_->errLocked();
}

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

Error Context::waitUntil(Clock::time_point until) const {
  std::unique_lock lock(state_->mutex);
  if (state_->deadline) until = std::min(until, *state_->deadline);
  state_->cv.wait_until(lock, until, [&] { return static_cast<bool>(state_->cancelErr) || Clock::now() >= until; });
  return state_->errLocked();
}

Error Context::wait() const {
  std::unique_lock lock(state_->mutex);
  if (state_->deadline) {
    auto until = *state_->deadline;
    state_->cv.wait_until(lock, until, [&] { return static_cast<bool>(state_->cancelErr); });
  } else {
    state_->cv.wait(lock, [&] { return static_cast<bool>(state_->cancelErr); });
  }
  return state_->errLocked();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration reg;
  reg.entry_ = std::make_shared<Registration::Entry>();
  reg.entry_->fn = std::move(fn);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelErr) {
      state_->callbacks.push_back(reg.entry_);
      return reg;
    }
  }
  reg.entry_->fire();
  return reg;
}

Canceler& Canceler::operator=(Canceler&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Canceler::cancel() {
  if (state_) state_->cancel(contextCanceled());
}

std::pair<Context, Canceler> withDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<Context::State>();
  const auto& p = parent.state_;
  // The child never outlives its parent's deadline: with a parent deadline 10 s away and 30 s
  // requested, the child's deadline is 10 s away.
  state->deadline = p->deadline ? std::min(*p->deadline, deadline) : deadline;
  Error parentErr;
  {
    std::lock_guard lock(p->mutex);
    parentErr = p->cancelErr;
    if (!parentErr) {
      // Expired children are pruned on each new registration, so the parent's list does not keep
      // growing with dead contexts.
      p->children.erase(std::remove_if(p->children.begin(), p->children.end(),
                                       [](const auto& w) { return w.expired(); }),
                        p->children.end());
      p->children.push_back(state);
    }
  }
  // A parent that is already cancelled is not linked; the child is cancelled at once with the
  // parent's error, outside the parent's lock.
  if (parentErr) state->cancel(parentErr);
  return {Context(state), Canceler(state)};
}

std::pair<Context, Canceler> withCancel(const Context& parent) {
  auto [ctx, cancel] = withDeadline(parent, Clock::time_point::max());
  // The maximum time point only passes the parent's deadline through; when the parent has none it
  // is cleared, so deadline() reports none instead of a far-future time.
  if (!parent.deadline()) ctx.state_->deadline.reset();
  return {std::move(ctx), std::move(cancel)};
}

std::pair<Context, Canceler> withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

}  // namespace brevane::core
