// The pace of one host, without a network: rounds, order and cancelling. The job's tests drive
// it against a real limiting site.
#include "collect/pacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using Signal = HostPacing::Signal;

TEST(HostPacing, ARoundOfBusyAnswersCutsOnceAndServedAnswersWinItBack) {
  HostPacing pacing({.max_window = 8, .first_gap = 1ms});
  const std::string host = "a:1";
  std::vector<HostPacing::Pass> round(8);
  for (auto& pass : round) ASSERT_TRUE(pacing.enter(host, pass));
  EXPECT_EQ(pacing.state(host).in_flight, 8);
  // Eight answers of one round say "busy": one cut, not eight.
  for (const auto& pass : round) pacing.leave(pass, Signal::busy);
  EXPECT_EQ(pacing.state(host).window, 4);
  EXPECT_EQ(pacing.state(host).gap, 1ms);
  // The next round's first busy answer cuts again, and the gap doubles.
  HostPacing::Pass next;
  ASSERT_TRUE(pacing.enter(host, next));
  pacing.leave(next, Signal::busy);
  EXPECT_EQ(pacing.state(host).window, 2);
  EXPECT_EQ(pacing.state(host).gap, 2ms);
  // Pages narrow the gap away first, then widen the window, up to the limit.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(pacing.enter(host, next));
    pacing.leave(next, Signal::served);
  }
  EXPECT_EQ(pacing.state(host).gap, 0ms);
  EXPECT_EQ(pacing.state(host).window, 8);
  // A refused or reset connection cuts a host that has answered, not one that never has: that
  // one is not busy but absent, and its requests fail as fast as ever.
  ASSERT_TRUE(pacing.enter(host, next));
  pacing.leave(next, Signal::congested);
  EXPECT_EQ(pacing.state(host).window, 4);
  const std::string elsewhere = "b:1";
  ASSERT_TRUE(pacing.enter(elsewhere, next));
  pacing.leave(next, Signal::congested);
  EXPECT_EQ(pacing.state(elsewhere).window, 8);
  EXPECT_EQ(pacing.state(elsewhere).gap, 0ms);
}

TEST(HostPacing, WaitersGoInTheOrderTheyCameAndACancelLetsThemAllGo) {
  HostPacing pacing({.max_window = 1});
  const std::string host = "a:1";
  HostPacing::Pass first;
  ASSERT_TRUE(pacing.enter(host, first));
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // One at a time into the queue, so that the order they came in is known.
    threads.emplace_back([&, i] {
      HostPacing::Pass pass;
      ++waiting;
      if (!pacing.enter(host, pass)) return;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      pacing.leave(pass, Signal::served);
    });
    while (waiting < i + 1) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
  }
  pacing.leave(first, Signal::served);  // the window is 1: each goes when the one before leaves
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  // A hold that would last a minute ends for every waiter at a cancel, and nothing enters after.
  ASSERT_TRUE(pacing.enter(host, first));
  pacing.leave(first, Signal::busy, std::chrono::minutes(1));
  threads.clear();
  std::atomic<int> refused{0};
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&] {
      HostPacing::Pass pass;
      if (!pacing.enter(host, pass)) ++refused;
    });
  std::this_thread::sleep_for(50ms);
  pacing.cancel();
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, 5);
  EXPECT_FALSE(pacing.enter(host, first));
}

TEST(HostPacing, AHostThatIsDownHoldsNoRequestForItsRetryAfter) {
  // Nothing but busy answers for longer than the patience: the host is down. No Retry-After
  // holds it then, the one of the answer that found it down included: a request that waited goes
  // at once and a new one enters without waiting, so that its pages fail within their attempts.
  HostPacing pacing({.max_window = 4, .first_gap = 1ms, .patience = 50ms});
  const std::string host = "a:1";
  HostPacing::Pass first, second;
  ASSERT_TRUE(pacing.enter(host, first));
  ASSERT_TRUE(pacing.enter(host, second));
  EXPECT_FALSE(pacing.leave(first, Signal::busy, 1h));
  std::atomic<int> entered{0};
  HostPacing::Pass waited;
  std::thread waiter([&] { entered = pacing.enter(host, waited) ? 1 : -1; });
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(entered, 0);  // held while the host is only busy
  EXPECT_TRUE(pacing.leave(second, Signal::busy, 1h));
  for (int i = 0; i < 1000 && entered == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(entered, 1);
  std::atomic<int> fresh{0};
  HostPacing::Pass later;
  std::thread newcomer([&] { fresh = pacing.enter(host, later) ? 1 : -1; });
  for (int i = 0; i < 1000 && fresh == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fresh, 1);
  EXPECT_TRUE(pacing.state(host).down);
  pacing.cancel();  // lets anything still held go, so that the test ends either way
  waiter.join();
  newcomer.join();
}

}  // namespace
}  // namespace lumetra
