/*
 * Exercises the dispatcher from registration to reply: argument checks ahead of the handler,
 * exceptions turned into errors, and asynchronous commands run away from the calling thread. A
 * second group covers the ordered database lane and the range of integer arguments. Direct calls
 * go through invokeNow, while the threaded tests use invoke and wait on a promise that the reply
 * callback fulfils.
 */
#include "commands/dispatcher.h"

#include "fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {
namespace {

TEST(Dispatcher, ChecksArgumentsBeforeTheCommandRuns) {
  testing::FakeHost fh;
  Dispatcher d;
  // Counts handler runs, to show that a refused call never reaches the handler.
  int runs = 0;
  d.add({"probe",
         {{"name", ArgType::String, true},
          {"count", ArgType::Integer, false},
          {"ids", ArgType::StringArray, false}},
         false,
         [&](const Call&) -> CommandResult {
           ++runs;
           return Reply(true);
         }});
  // The first, second, third and fifth cases are accepted, which gives the four runs expected
  // below. The null and 3.0 counts pass, while 3.5 and a number among the string ids do not.
  struct Case {
    Json args;
    bool ok;
  } cases[] = {
      {{{"name", "a"}}, true},
      {{{"name", "a"}, {"count", nullptr}}, true},  // optional may be null
      {{{"name", "a"}, {"count", 3.0}}, true},      // whole numbers from JavaScript
      {{{"name", "a"}, {"count", 3.5}}, false},
      {{{"name", "a"}, {"ids", {"x", "y"}}}, true},
      {{{"name", "a"}, {"ids", {"x", 1}}}, false},
      {Json::object(), false},
      {{{"name", nullptr}}, false},
      {{{"name", 7}}, false},
      {Json::array(), false},
  };
  for (const auto& c : cases) {
    auto r = d.invokeNow("probe", c.args, fh.host);
    EXPECT_EQ(r.ok(), c.ok) << c.args.dump() << (r.ok() ? "" : " -> " + r.error());
  }
  EXPECT_EQ(runs, 4);  // only the accepted calls ran
  EXPECT_FALSE(d.invokeNow("missing", Json::object(), fh.host).ok());
}

TEST(Dispatcher, ExceptionsBecomeErrorStrings) {
  testing::FakeHost fh;
  Dispatcher d;
  d.add(
      {"boom", {}, false, [](const Call&) -> CommandResult { throw std::runtime_error("kaput"); }});
  auto r = d.invokeNow("boom", Json::object(), fh.host);
  ASSERT_FALSE(r.ok());
  // The exception's own text must survive in the error, whatever is put around it.
  EXPECT_NE(r.error().find("kaput"), std::string::npos);
}

TEST(Dispatcher, AsyncCommandsRunOnTheRuntimeAndReplyOnTheMainLoop) {
  testing::FakeHost fh;
  Dispatcher d;
  const auto caller = std::this_thread::get_id();
  // Atomic because the handler sets it on another thread.
  std::atomic<bool> offCaller{false};
  d.add({"slow", {}, true, [&](const Call&) -> CommandResult {
           offCaller = std::this_thread::get_id() != caller;
           return Reply(42);
         }});
  std::promise<CommandResult> done;
  d.invoke("slow", Json::object(), {}, fh.host, "main",
           [&](CommandResult r) { done.set_value(std::move(r)); });
  // Blocks until the reply has come, so the locals captured by reference outlive the call.
  auto r = done.get_future().get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().value, 42);
  EXPECT_TRUE(offCaller);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(Dispatcher, DatabaseLaneKeepsOrderAndIsNotStarvedByTheRuntime) {
  Dispatcher d;          // outlives the host, whose shutdown runs what is still queued
  testing::FakeHost fh;  // a runtime of two threads
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Whatever happens below, the stalled calls end before the host shuts down.
  struct Releaser {
    // Declared after the host and so destroyed before it, even when a failed assertion leaves the
    // test early; otherwise shutdown could wait on handlers that never return.
    std::promise<void>& p;
    ~Releaser() { p.set_value(); }
  } releaser{release};
  d.add({"stall", {}, true, [released](const Call&) -> CommandResult {
           released.wait();
           return Reply(nullptr);
         }});
  std::mutex mu;
  std::vector<int> order;
  // The last true puts the command in the ordered lane; the one before it, as for "stall", makes
  // it asynchronous.
  d.add({"append",
         {{"i", ArgType::Integer}},
         true,
         [&](const Call& call) -> CommandResult {
           std::lock_guard<std::mutex> lock(mu);
           order.push_back(call.args.at("i").get<int>());
           return Reply(nullptr);
         },
         true});

  // Every runtime thread is stuck on a call that does not answer.
  std::atomic<int> stalledDone{0};
  // Four calls for two threads: two block both threads and two more wait in the queue, so a
  // command that shared this runtime could not start.
  for (int i = 0; i < 4; ++i)
    d.invoke("stall", Json::object(), {}, fh.host, "main", [&](CommandResult) { ++stalledDone; });

  constexpr int kCalls = 300;
  std::promise<void> allDone;
  std::atomic<int> done{0};
  for (int i = 0; i < kCalls; ++i)
    d.invoke("append", {{"i", i}}, {}, fh.host, "main", [&](CommandResult r) {
      EXPECT_TRUE(r.ok());
      // The counter reaches 300 exactly once, so the promise is set once, as it must be.
      if (++done == kCalls) allDone.set_value();
    });
  // The time limit turns starvation into a failed test rather than a hang.
  ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "database commands waited behind stalled runtime commands";
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[static_cast<std::size_t>(i)] = i;
  // All 300 replies have arrived, so no handler is still writing and the list is read without the
  // lock.
  EXPECT_EQ(order, expected);
  // Still zero, which proves that the runtime was blocked the whole time.
  EXPECT_EQ(stalledDone.load(), 0);
}

// All three numbers are whole, so only their size decides. 4.0e15 needs more than 32 bits but fits
// in 64, whereas 1e300 is far beyond the limit of about 9.2e18, and converting such a double to an
// integer is undefined in C++.
TEST(Dispatcher, IntegerArgumentsMustFitInSixtyFourBits) {
  testing::FakeHost fh;
  Dispatcher d;
  d.add({"n", {{"n", ArgType::Integer}}, false, [](const Call& call) -> CommandResult {
           return Reply(call.args.at("n").get<std::int64_t>());
         }});
  EXPECT_TRUE(d.invokeNow("n", {{"n", 4.0e15}}, fh.host).ok());
  EXPECT_FALSE(d.invokeNow("n", {{"n", 1e300}}, fh.host).ok());
  EXPECT_FALSE(d.invokeNow("n", {{"n", -1e300}}, fh.host).ok());
}

}  // namespace
}  // namespace korvane
