#include "commands/dispatcher.h"

#include "fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace korvane {
namespace {

TEST(Dispatcher, ChecksArgumentsBeforeTheCommandRuns) {
  testing::FakeHost fh;
  Dispatcher d;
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
  EXPECT_NE(r.error().find("kaput"), std::string::npos);
}

TEST(Dispatcher, AsyncCommandsRunOnTheRuntimeAndReplyOnTheMainLoop) {
  testing::FakeHost fh;
  Dispatcher d;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> offCaller{false};
  d.add({"slow", {}, true, [&](const Call&) -> CommandResult {
           offCaller = std::this_thread::get_id() != caller;
           return Reply(42);
         }});
  std::promise<CommandResult> done;
  d.invoke("slow", Json::object(), {}, fh.host, "main",
           [&](CommandResult r) { done.set_value(std::move(r)); });
  auto r = done.get_future().get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().value, 42);
  EXPECT_TRUE(offCaller);
}

}  // namespace
}  // namespace korvane
