/*
 * Checks that TaskGroup::Wait covers nested tasks, that many short tasks all run, and that
 * captured objects are gone once it returns.
 */
#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/context.h"
#include "base/event.h"

namespace quorlet::base {
namespace {

TEST(TaskGroupTest, WaitJoinsTasksIncludingThoseStartedByTasks) {
  TaskGroup group;
  std::atomic<int> ran{0};
  Event release;
  for (int i = 0; i < 4; ++i) {
    group.Go([&] {
      (void)release.Wait(Context());
      group.Go([&] { ++ran; });
      ++ran;
    });
  }
  // Wait may begin while the four tasks are still adding their own, and must count those too: 4
  // outer and 4 inner runs make 8.
  release.Set();
  group.Wait();
  EXPECT_EQ(ran.load(), 8);
}

TEST(TaskGroupTest, ManyShortTasksAreJoinedAsNewOnesStart) {
  TaskGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 500; ++i) group.Go([&] { ++ran; });
  group.Wait();
  EXPECT_EQ(ran.load(), 500);
}

TEST(TaskGroupTest, WhatATaskHoldsIsReleasedBeforeWaitReturns) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    TaskGroup group;
    group.Go([held = std::move(held)] {});
    group.Wait();
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace quorlet::base
