/*
 * Tests Context: the background context never ends, and a cancel reaches every descendant and
 * wakes blocked waiters. A child inherits an earlier deadline, and deriving from an ended parent
 * ends at once. A canceler cancels when destroyed, and callbacks registered while a cancel races
 * run without hangs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.h"

namespace brevane::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  EXPECT_FALSE(Context::background().err());
  EXPECT_FALSE(Context::background().deadline());
}

// The hour-long timeout in the middle shows that a cancel from above ends descendants regardless
// of their own deadlines.
TEST(Context, CancelPropagatesToDescendantsAndWakesWaiters) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withTimeout(parent, 1h);
  auto [grandchild, cancelGrandchild] = withCancel(child);

  std::atomic<bool> woke = false;
  std::thread waiter([&, g = grandchild] {
    EXPECT_TRUE(is(g.wait(), contextCanceled()));
    woke = true;
  });
  int calls = 0;
  auto reg = grandchild.onCancel([&] { ++calls; });
  cancelParent.cancel();
  waiter.join();  // a waiter on an hour-long deadline wakes at once
  EXPECT_TRUE(woke);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(is(child.err(), contextCanceled()));
  // A second cancel leaves the callback count at 1.
  cancelParent.cancel();  // cancelling twice is harmless
  EXPECT_EQ(calls, 1);
}

// Outer's 50 ms deadline is earlier than inner's 1 h, so inner reports outer's deadline and wait
// returns after about 50 ms.
TEST(Context, DeadlineIsInheritedAndReported) {
  auto [outer, c1] = withTimeout(Context::background(), 50ms);
  auto [inner, c2] = withTimeout(outer, 1h);
  ASSERT_TRUE(inner.deadline());
  EXPECT_EQ(*inner.deadline(), *outer.deadline());
  EXPECT_TRUE(is(inner.wait(), deadlineExceeded()));
  EXPECT_EQ(inner.err().message(), "context deadline exceeded");
}

TEST(Context, DerivingFromAnEndedParentEndsAtOnce) {
  auto [parent, cancel] = withCancel(Context::background());
  cancel.cancel();
  auto [child, c2] = withTimeout(parent, 1h);
  EXPECT_TRUE(is(child.err(), contextCanceled()));
  bool called = false;
  // Registering on a context that has already ended runs the callback before onCancel returns.
  auto reg = child.onCancel([&] { called = true; });
  EXPECT_TRUE(called);
}

// The canceler goes out of scope at the end of the block and cancels the copy kept outside. The
// registration was destroyed earlier, so its callback never runs.
TEST(Context, CancelerCancelsOnDestructionAndUnregisteredCallbacksStaySilent) {
  Context kept = Context::background();
  int calls = 0;
  {
    auto [ctx, cancel] = withCancel(Context::background());
    kept = ctx;
    { auto reg = ctx.onCancel([&] { ++calls; }); }  // unregistered before the cancel
  }
  EXPECT_TRUE(is(kept.err(), contextCanceled()));
  EXPECT_EQ(calls, 0);
}

// Fifty rounds race one cancel against twenty registrations. Only completion and the done state
// are checked.
TEST(Context, ConcurrentCancelAndRegistration) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = withCancel(Context::background());
    std::atomic<int> calls = 0;
    std::thread t([&, c = ctx] {
      for (int i = 0; i < 20; ++i) {
        auto reg = c.onCancel([&] { ++calls; });
      }
    });
    cancel.cancel();
    t.join();
    EXPECT_TRUE(ctx.done());
  }
}

}  // namespace
}  // namespace brevane::core
