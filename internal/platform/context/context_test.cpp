/*
 * Checks that cancellation and deadlines pass from a context to its children and not back up.
 * Deadlines lie a second in the past or an hour ahead, so no test has to wait.
 */
#include "internal/platform/context/context.hpp"

#include <gtest/gtest.h>

namespace {

using context::Clock;

TEST(Context, BackgroundIsNeverDone) {
  auto ctx = context::Context::Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
}

TEST(Context, CancelReachesChildrenButNotParents) {
  auto [parent, cancel_parent] = context::WithCancel(context::Context::Background());
  auto [child, cancel_child] = context::WithCancel(parent);
  cancel_child();
  // The second call must be harmless.
  cancel_child();
  EXPECT_TRUE(errors::Is(child.Err(), context::Canceled));
  EXPECT_FALSE(parent.Err());

  auto [other, cancel_other] = context::WithCancel(parent);
  // `other` was never cancelled itself; it is done through its parent alone.
  cancel_parent();
  EXPECT_TRUE(errors::Is(other.Err(), context::Canceled));
  cancel_other();
}

TEST(Context, DeadlineInThePastIsExceededAndInheritedAsTheEarliest) {
  auto past = Clock::now() - std::chrono::seconds(1);
  auto future = Clock::now() + std::chrono::hours(1);
  auto [expired, cancel] = context::WithDeadline(context::Context::Background(), past);
  EXPECT_TRUE(errors::Is(expired.Err(), context::DeadlineExceeded));

  auto [later, cancel_later] = context::WithDeadline(expired, future);
  // The child asked for a later deadline but keeps the parent's, since the earliest in the chain
  // wins.
  EXPECT_EQ(later.Deadline(), past);
  EXPECT_TRUE(errors::Is(later.Err(), context::DeadlineExceeded));

  auto [live, cancel_live] = context::WithDeadline(context::Context::Background(), future);
  EXPECT_FALSE(live.Err());
  // The deadline is still an hour away, so the reason must be the cancellation.
  cancel_live();
  EXPECT_TRUE(errors::Is(live.Err(), context::Canceled));
  cancel();
  cancel_later();
}

}  // namespace
