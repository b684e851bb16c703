/*
 * Runs the host commands by name through a Dispatcher and checks both the result and the effects
 * recorded by the fake shell and notifier, the exam flag or the temporary folder. Each test gets
 * its own fixture, so windows, toasts and flags start afresh, but within a test they carry over
 * from one call to the next, and several tests rely on that. Most calls run to completion before
 * they return; one test instead goes through the callback path and waits for the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "fake_shell.h"

namespace korvane {
namespace {

using testing::FakeHost;
namespace fs = std::filesystem;

// Commands are registered in the constructor body, when the dispatcher member already exists, so a
// test can call them from its first line.
struct HostCommands : ::testing::Test {
  HostCommands() { registerHostCommands(dispatcher); }

  CommandResult call(const std::string& name, const Json& args) {
    return dispatcher.invokeNow(name, args, fake.host);
  }

  Dispatcher dispatcher;
  FakeHost fake;
};

// The async flag comes from the registration entry, so a command moved between the direct and the
// runtime path shows up here without being run.
TEST_F(HostCommands, TableNamesTheirSchemaAndRuntime) {
  struct Expect {
    const char* name;
    bool async;
  };
  for (auto e : {Expect{"greet", false}, Expect{"set_exam_active", false},
                 Expect{"save_download_file", true}, Expect{"open_in_app_browser", true},
                 Expect{"send_system_notification", true}}) {
    const CommandEntry* entry = dispatcher.find(e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->async, e.async) << e.name;
  }
}

// name is required and must be a string: a missing key and the number 5 are both errors rather
// than an empty or converted name.
TEST_F(HostCommands, GreetInsertsTheName) {
  auto r = call("greet", {{"name", "Ada"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "Hello, Ada! Varnel Korvane Engine ready.");
  EXPECT_FALSE(call("greet", Json::object()).ok());
  EXPECT_FALSE(call("greet", {{"name", 5}}).ok());
}

TEST_F(HostCommands, SetExamActiveOnlyStoresTheFlag) {
  // A new process starts outside any exam.
  EXPECT_FALSE(fake.host.flags().examActive.load());
  // The sequence covers both changes and both repeats, so an implementation that toggled the flag
  // instead of storing it would fail at the second true.
  for (bool value : {true, true, false, true, false, false}) {
    auto r = call("set_exam_active", {{"active", value}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().value.is_null());
    EXPECT_EQ(fake.host.flags().examActive.load(), value);
  }
  EXPECT_FALSE(call("set_exam_active", {{"active", "yes"}}).ok());
  // The last accepted value was false, so a "yes" taken as true would show here.
  EXPECT_FALSE(fake.host.flags().examActive.load());
  EXPECT_TRUE(fake.shell.events.empty());
  EXPECT_TRUE(fake.notifier.shown.empty());
  EXPECT_EQ(fake.shell.windows.size(), 1U);
}

TEST_F(HostCommands, OpenInAppBrowserRejectsBadUrls) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"ftp://files.example.com/report.pdf", "Only HTTP and HTTPS portal URLs are permitted"},
      {"file:///etc/passwd", "Only HTTP and HTTPS portal URLs are permitted"},
      {"ws://portal.example.com/", "Only HTTP and HTTPS portal URLs are permitted"},
      {"not a url", "Invalid URL provided for in-app portal browser"},
      {"portal.example.com", "Invalid URL provided for in-app portal browser"},
      {"", "Invalid URL provided for in-app portal browser"},
      {"   ", "Invalid URL provided for in-app portal browser"},
      {"http://", "Invalid URL provided for in-app portal browser"},
      {"javascript:alert(1)", "Only HTTP and HTTPS portal URLs are permitted"},
      {"mailto:office@school.example", "Only HTTP and HTTPS portal URLs are permitted"},
      {"HTTP://", "Invalid URL provided for in-app portal browser"},
  };
  for (const auto& c : cases) {
    auto r = call("open_in_app_browser", {{"url", c.url}, {"title", "School"}});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  // Rejection has to come before any window is created, so neither the counter nor the label may
  // show a trace.
  EXPECT_EQ(fake.shell.created, 0);
  EXPECT_EQ(fake.shell.fakeWindow("korvane-browser"), nullptr);
}

TEST_F(HostCommands, OpenInAppBrowserCreatesThenReusesTheWindow) {
  auto first =
      call("open_in_app_browser", {{"url", "  https://northfield.varnelportal.com/login  "},
                                   {"title", "Northfield Web Portal"}});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first.value().value.is_null());
  auto* w = fake.shell.fakeWindow("korvane-browser");
  ASSERT_NE(w, nullptr);
  // The spaces around the URL are trimmed before it reaches the window options.
  EXPECT_EQ(w->options.url, "https://northfield.varnelportal.com/login");
  EXPECT_EQ(w->options.title, "Northfield Web Portal");
  EXPECT_EQ(w->options.innerSize.width, 1200);
  EXPECT_EQ(w->options.innerSize.height, 780);
  EXPECT_EQ(w->options.minInnerSize.width, 860);
  EXPECT_EQ(w->options.minInnerSize.height, 600);
  EXPECT_FALSE(w->options.bridge);

  // Hidden by hand, so the visible state checked below can only come from the second call.
  w->hide();
  auto second = call("open_in_app_browser",
                     {{"url", "http://127.0.0.1:8787/portal"}, {"title", " Lakeside Web Portal "}});
  ASSERT_TRUE(second.ok()) << second.error();
  // The second call must find the window by its label. One creation, two windows counting the main
  // one, and one navigation together show that it was reused, which also keeps w valid.
  EXPECT_EQ(fake.shell.created, 1);
  EXPECT_EQ(fake.shell.windows.size(), 2U);
  EXPECT_EQ(w->url, "http://127.0.0.1:8787/portal");
  EXPECT_EQ(w->navigations, 1);
  EXPECT_EQ(w->st.title, " Lakeside Web Portal ");  // the untrimmed title
  EXPECT_TRUE(w->st.visible);
  EXPECT_TRUE(w->st.focused);
  // The main window is left alone.
  EXPECT_EQ(fake.shell.mainWindow().url, "korvane://app/index.html");
}

// A missing, null, empty or blank title falls back to the default, while a number is an error.
TEST_F(HostCommands, OpenInAppBrowserDefaultTitle) {
  for (const Json& args : {Json{{"url", "https://a.example/"}},
                           Json{{"url", "https://a.example/"}, {"title", nullptr}},
                           Json{{"url", "https://a.example/"}, {"title", ""}},
                           Json{{"url", "https://a.example/"}, {"title", " \t\n"}}}) {
    auto r = call("open_in_app_browser", args);
    ASSERT_TRUE(r.ok()) << args.dump() << ": " << r.error();
    EXPECT_EQ(fake.shell.fakeWindow("korvane-browser")->st.title, "Varnel Korvane Web Portal")
        << args.dump();
    // The first pass creates the window and the later ones reuse it. Changing the title in between
    // makes each pass prove that the default is set again.
    fake.shell.fakeWindow("korvane-browser")->setTitle("changed");
  }
  EXPECT_FALSE(call("open_in_app_browser", {{"url", "https://a.example/"}, {"title", 3}}).ok());
}

// The shell's own reason is kept after the command's prefix.
TEST_F(HostCommands, OpenInAppBrowserCreationFailure) {
  fake.shell.failCreate = true;
  auto r = call("open_in_app_browser", {{"url", "https://a.example/"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to open portal browser window: no display");
}

TEST_F(HostCommands, OpenInAppBrowserRunsOnTheRuntime) {
  // The callback hands the result over through the promise, which it holds by reference, so the
  // promise must live until the callback has run.
  std::promise<CommandResult> done;
  dispatcher.invoke("open_in_app_browser",
                    {{"url", "https://a.example/"}, {"title", "School Web Portal"}}, {}, fake.host,
                    "main", [&done](CommandResult r) { done.set_value(std::move(r)); });
  auto future = done.get_future();
  // The bounded wait turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = future.get();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_NE(fake.shell.fakeWindow("korvane-browser"), nullptr);
  EXPECT_EQ(fake.shell.fakeWindow("korvane-browser")->st.title, "School Web Portal");
}

TEST_F(HostCommands, SendSystemNotification) {
  // With onlyIfFallback true the command succeeds with null but shows nothing. False, null and a
  // missing key all show the toast.
  auto quiet = call("send_system_notification",
                    {{"title", "New result"}, {"body", "Maths"}, {"onlyIfFallback", true}});
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(quiet.value().value.is_null());
  EXPECT_TRUE(fake.notifier.shown.empty());

  for (const Json& flag : {Json(false), Json(nullptr)}) {
    auto r = call("send_system_notification",
                  {{"title", "New result"}, {"body", "Maths"}, {"onlyIfFallback", flag}});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().value.is_null());
  }
  ASSERT_TRUE(call("send_system_notification", {{"title", "T & <b>"}, {"body", "it's"}}).ok());
  using Shown = std::pair<std::string, std::string>;
  // Markup and quotes reach the notifier unescaped, and the toasts keep the order of the calls.
  EXPECT_EQ(
      fake.notifier.shown,
      (std::vector<Shown>{{"New result", "Maths"}, {"New result", "Maths"}, {"T & <b>", "it's"}}));
  // An exam in progress does not silence the command itself.
  fake.host.flags().examActive = true;
  ASSERT_TRUE(call("send_system_notification", {{"title", "a"}, {"body", "b"}}).ok());
  // Three toasts from above plus this one.
  EXPECT_EQ(fake.notifier.shown.size(), 4U);
}

TEST_F(HostCommands, SaveDownloadFileWritesIntoDownloads) {
  const fs::path home = fake.tmp.path / "home";
  // Setting HOME after the host was built works because the fake environment is read at each
  // lookup.
  fake.env["HOME"] = home.string();
  auto r = call("save_download_file", {{"filename", "Term 1 report.pdf"},
                                       {"base64Data", "data:application/pdf;base64,b25l"}});
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path expected = home / "Downloads" / "Varnel Korvane" / "Term 1 report.pdf";
  // The part up to the comma of the data URL is dropped and "b25l" decodes to the three bytes
  // "one". The command returns the full path it wrote.
  EXPECT_EQ(r.value().value, expected.string());
  std::ifstream in(expected);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "one");

  // Three characters are not a complete base64 group, so decoding fails and the error carries its
  // own prefix.
  auto bad = call("save_download_file", {{"filename", "x.pdf"}, {"base64Data", "b25"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to decode file payload: ", 0), 0U) << bad.error();
  EXPECT_FALSE(call("save_download_file", {{"filename", "x.pdf"}}).ok());
}

}  // namespace
}  // namespace korvane
