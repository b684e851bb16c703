// The background notification poller, its session commands and the tray
// handlers, against a real notification list served on 127.0.0.1. Toasts are
// caught by the fake notifier, events by the fake shell.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/close_rule.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "notify/notification_session.h"
#include "notify/poll_rules.h"
#include "notify/poller.h"
#include "notify/tray_menu.h"
#include "tests/fake_shell.h"
#include "tests/local_server.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using notify::CycleEnd;
using notify::runPollCycle;
using Shown = std::vector<std::pair<std::string, std::string>>;

// Fixture tests sign in through the dispatcher, set the local portal's answer, run poll cycles by
// hand and compare the returned CycleEnd with the toasts, events and session state left in the
// fake host. Poller objects come in where waking, the timer, forced checks or the tray are tested.
// The portal's reply fields are shared with the server's handler, so they are changed under its
// mutex, and toasts() and events() copy the fakes' records under theirs. The remaining tests call
// the batch, revocation, tray and close rules directly.
constexpr const char* kRefresh = "korvane://notifications-refresh";
constexpr const char* kRevoked = "korvane://account-revoked";

// An entry built here carries isRead in every case. Tests of missing or wrongly typed fields write
// their Json by hand.
Json item(const std::string& id, const std::string& title, const std::string& body,
          bool read = false) {
  return {{"id", id}, {"title", title}, {"body", body}, {"isRead", read}};
}

Json list(std::vector<Json> items) { return {{"notifications", std::move(items)}}; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

// A portal's notification list: answers with whatever the test set, records
// the requests, and can hold a reply until the test lets it go.
struct Portal {
  Portal() {
    server.server.Get("/api/notifications",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        std::unique_lock<std::mutex> lock(mu);
                        // The request is recorded before any waiting, so hits() and waitForHeld()
                        // see it while its reply is still held.
                        requests.push_back(req);
                        heldCount += hold ? 1 : 0;
                        cv.notify_all();
                        // Waiting gives up the mutex, so the test can still call the other
                        // methods. The reply is filled in afterwards, with the values that stand
                        // at release.
                        cv.wait(lock, [this] { return !hold; });
                        res.status = status;
                        res.set_content(body, contentType);
                      });
    server.start();
  }
  void answer(int s, const Json& json) {
    std::lock_guard<std::mutex> lock(mu);
    status = s;
    body = json.dump();
  }
  std::size_t hits() {
    std::lock_guard<std::mutex> lock(mu);
    return requests.size();
  }
  // Needs at least one request, since back() on an empty vector is undefined. It returns a copy,
  // which later requests cannot disturb.
  httplib::Request last() {
    std::lock_guard<std::mutex> lock(mu);
    return requests.back();
  }
  // Holds the next replies; returns once one request is waiting.
  void holdReplies() {
    std::lock_guard<std::mutex> lock(mu);
    hold = true;
  }
  // Gives up after 10 seconds and returns false if no request came in.
  bool waitForHeld() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 10s, [this] { return heldCount > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    // Wakes every handler that is waiting, as more than one reply may be held.
    cv.notify_all();
  }
  std::string url() const { return server.url("/api/notifications"); }

  testing::LocalServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<httplib::Request> requests;
  // Without a call to answer(), the portal reports success and an empty list, so a primed session
  // ends its cycle with NothingNew.
  int status = 200;
  std::string body = R"({"notifications":[]})";
  std::string contentType = "application/json";
  bool hold = false;
  // Counts requests that arrived while holding and is not lowered by release(), so a test that
  // holds twice has to reset it.
  int heldCount = 0;
};

struct NotificationPoller : ::testing::Test {
  NotificationPoller() { registerNotificationCommands(dispatcher); }
  // A test that stops early may leave a reply on hold. Releasing it before the members are
  // destroyed frees the handler that the server would otherwise be stuck with.
  ~NotificationPoller() override { portal.release(); }

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return dispatcher.invokeNow(name, args, fake.host);
  }
  // A null seenIds leaves the key out, which is a different request from an empty array. A brace
  // list such as {"seen"} arrives as a one-element array.
  void signIn(const std::string& user, Json seenIds = nullptr, const std::string& token = "tok-1") {
    Json args = {{"userId", user}, {"token", token}, {"notificationsUrl", portal.url()}};
    if (!seenIds.is_null()) args["seenIds"] = std::move(seenIds);
    ASSERT_TRUE(call("set_notification_session", args).ok());
  }
  // EXPECT does not leave the function, so a missing session falls back to an empty copy rather
  // than reading an empty optional.
  notify::SessionCopy session() {
    auto s = fake.host.notificationSessions().copy();
    EXPECT_TRUE(s.has_value());
    return s ? *s : notify::SessionCopy{};
  }
  Shown toasts() {
    std::lock_guard<std::mutex> lock(fake.notifier.mu);
    return fake.notifier.shown;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard<std::mutex> lock(fake.shell.mu);
    return fake.shell.events;
  }

  testing::FakeHost fake;
  Dispatcher dispatcher;
  Portal portal;
};

TEST_F(NotificationPoller, FirstRegistrationPrimesSilentlyThenToastsWhatArrivesLater) {
  // An empty seen list does not prime the session, so the first successful cycle does.
  signIn("u1", Json::array());
  EXPECT_TRUE(fake.host.flags().sessionActive);
  EXPECT_FALSE(session().primed);

  portal.answer(200, list({item("n1", "Exam timetable", "Out now"), item("n2", "Fees", "Due")}));
  // The first list is taken as already known: both ids are stored in response order, with no toast
  // and no refresh event.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Primed);
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(session().primed);
  EXPECT_EQ(session().seenIds.inOrder(), (std::vector<std::string>{"n1", "n2"}));

  const auto request = portal.last();
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  EXPECT_EQ(request.get_header_value("User-Agent"), "Varnel-Korvane/0.1.2");

  // n3 comes first in the reply, while n1 and n2 are known from priming, so one toast and one
  // event follow.
  portal.answer(200, list({item("n3", "Results", "Term 1 results are ready"),
                           item("n1", "Exam timetable", "Out now"), item("n2", "Fees", "Due")}));
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Toasted);
  EXPECT_EQ(toasts(), (Shown{{"Results", "Term 1 results are ready"}}));
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(events()[0].first, kRefresh);
  EXPECT_TRUE(events()[0].second.is_null());
  EXPECT_TRUE(session().seenIds.contains("n3"));

  // The same list again shows nothing.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::NothingNew);
  EXPECT_EQ(toasts().size(), 1U);
}

TEST_F(NotificationPoller, RegistrationWithSeenIdsToastsOnlyNewUnreadAndIgnoresBlankIds) {
  // Blank ids are dropped, and the one real id left is enough to prime the session.
  signIn("u1", {"old", " ", ""});
  EXPECT_TRUE(session().primed);
  EXPECT_EQ(session().seenIds.inOrder(), (std::vector<std::string>{"old"}));

  // "old" is seen, "read" is marked read, and the blank and numeric ids are unusable. " bare " is
  // trimmed to "bare"; its title is not text and its body is missing, so both defaults appear, and
  // the string "true" does not count as read. With "fresh" that makes two toasts.
  portal.answer(200, list({item("old", "Seen before", "x"), item("read", "Already read", "x", true),
                           Json{{"id", "   "}, {"title", "Blank"}, {"body", "no id"}},
                           Json{{"id", 42}, {"title", "Numeric id"}},
                           Json{{"id", " bare "}, {"title", 7}, {"isRead", "true"}},
                           item("fresh", "Circular", "From the director")}));
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Toasted);
  EXPECT_EQ(toasts(), (Shown{{"Varnel Korvane", "You have a new portal notification."},
                             {"Circular", "From the director"}}));
  // The id "read" is absent: an entry skipped as read is not stored as seen.
  EXPECT_EQ(session().seenIds.inOrder(), (std::vector<std::string>{"old", "bare", "fresh"}));

  // Blank ids from the UI are ignored too.
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", {"", "  \t"}}}).ok());
  EXPECT_EQ(session().seenIds.size(), 3U);
}

TEST_F(NotificationPoller, ABlankOnlySeenListLeavesTheSessionUnprimed) {
  signIn("u1", {"  ", ""});
  EXPECT_FALSE(session().primed);
  EXPECT_TRUE(session().seenIds.empty());
}

TEST(PollRules, ToastBatches) {
  auto items = [](int n) {
    std::vector<notify::NewNotification> out;
    for (int i = 1; i <= n; ++i)
      out.push_back({"n" + std::to_string(i), "T" + std::to_string(i), "B" + std::to_string(i)});
    return out;
  };
  struct Case {
    int count;
    Shown expected;
  };
  // Up to two notifications get their own toast, and from three on a summary counts the rest: 3 -
  // 2 = 1 takes the singular, 5 - 2 = 3 the plural.
  const Case cases[] = {
      {0, {}},
      {1, {{"T1", "B1"}}},
      {2, {{"T1", "B1"}, {"T2", "B2"}}},
      {3,
       {{"T1", "B1"},
        {"T2", "B2"},
        {"Varnel Korvane", "You have 1 more new notification. Open Korvane to view."}}},
      {5,
       {{"T1", "B1"},
        {"T2", "B2"},
        {"Varnel Korvane", "You have 3 more new notifications. Open Korvane to view."}}},
  };
  for (const auto& c : cases) {
    Shown got;
    for (const auto& t : notify::toastsFor(items(c.count))) got.emplace_back(t.title, t.body);
    EXPECT_EQ(got, c.expected) << c.count;
  }
}

TEST_F(NotificationPoller, FiveNewGiveTwoToastsAndASummaryInResponseOrder) {
  signIn("u1", {"seen"});
  std::vector<Json> items;
  for (int i = 1; i <= 5; ++i)
    items.push_back(item("n" + std::to_string(i), "Title " + std::to_string(i), "Body"));
  // A known entry must not be counted, or the summary would say 4 instead of 3.
  items.push_back(item("seen", "Old", "Body"));
  portal.answer(200, list(items));
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Toasted);
  EXPECT_EQ(
      toasts(),
      (Shown{{"Title 1", "Body"},
             {"Title 2", "Body"},
             {"Varnel Korvane", "You have 3 more new notifications. Open Korvane to view."}}));
  // All five are seen, not only the two shown.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(session().seenIds.contains("n" + std::to_string(i)));
  // The refresh event is sent once for the cycle, not once for each toast.
  EXPECT_EQ(events().size(), 1U);
}

TEST(PollRules, RevocationCodesAndMessages) {
  const std::string dflt = "Your school portal session has been revoked.";
  struct Case {
    long status;
    std::string body;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // A revocation needs status 401 or 403 and one of the known codes, compared after trimming and
  // upper-casing. A text `error` wins over `message`, which is used when `error` is absent.
  const Case cases[] = {
      {401, R"({"code":" session_revoked "})", {{"SESSION_REVOKED", dflt}}},
      {403,
       R"({"code":"Account_Suspended","message":"Suspended by the school"})",
       {{"ACCOUNT_SUSPENDED", "Suspended by the school"}}},
      {401,
       R"({"code":"ACCOUNT_TERMINATED","error":"Account closed","message":"ignored"})",
       {{"ACCOUNT_TERMINATED", "Account closed"}}},
      // `error` present but not text: the default, even with a text `message`.
      {403,
       R"({"code":"SESSION_REVOKED","error":403,"message":"Not this one"})",
       {{"SESSION_REVOKED", dflt}}},
      {403,
       R"({"code":"SESSION_REVOKED","error":null,"message":"Not this one"})",
       {{"SESSION_REVOKED", dflt}}},
      {401, R"({"code":"SESSION_REVOKED","message":17})", {{"SESSION_REVOKED", dflt}}},
      {401, R"({"code":"TOKEN_EXPIRED","message":"Sign in again"})", std::nullopt},
      {401, R"({"code":42})", std::nullopt},
      {401, R"({"message":"no code"})", std::nullopt},
      {401, "not json", std::nullopt},
      {500, R"({"code":"SESSION_REVOKED"})", std::nullopt},
      {200, R"({"code":"SESSION_REVOKED"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = notify::revocationFrom(c.status, c.body);
    // ASSERT, because the comparisons below read c.expected and may do so only when both sides
    // hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.status << " " << c.body;
    if (got) {
      EXPECT_EQ(got->code, c.expected->first) << c.body;
      EXPECT_EQ(got->message, c.expected->second) << c.body;
    }
  }
}

TEST_F(NotificationPoller, RevocationEndsTheSessionWithAnEventAndAToast) {
  signIn("u1", {"seen"});
  // A 401 whose code is not a revocation leaves the session in place, without an event.
  portal.answer(401, {{"code", "TOKEN_EXPIRED"}});
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::IgnoredStatus);
  EXPECT_TRUE(fake.host.notificationSessions().copy().has_value());
  EXPECT_TRUE(events().empty());

  // The numeric `error` blocks the text `message`, so the event and the toast both carry the
  // default wording.
  portal.answer(403, {{"code", " account_suspended "}, {"error", 403}, {"message", "Suspended"}});
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Revoked);
  EXPECT_FALSE(fake.host.notificationSessions().copy().has_value());
  EXPECT_FALSE(fake.host.flags().sessionActive);
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(events()[0].first, kRevoked);
  EXPECT_EQ(events()[0].second,
            (Json{{"code", "ACCOUNT_SUSPENDED"},
                  {"message", "Your school portal session has been revoked."}}));
  EXPECT_EQ(toasts(), (Shown{{"Varnel Korvane \xC2\xB7 Access Revoked",
                              "Your school portal session has been revoked."}}));

  // Signed out: the next cycle sends nothing.
  const auto hits = portal.hits();
  // Even a forced cycle is idle without a session.
  EXPECT_EQ(runPollCycle(fake.host, true), CycleEnd::Idle);
  EXPECT_EQ(portal.hits(), hits);
}

TEST_F(NotificationPoller, ForegroundRuleSkipsTimerCyclesButNotTheTrayCheck) {
  signIn("u1", {"seen"});
  auto& main = fake.shell.mainWindow();
  main.st.visible = true;
  main.st.minimized = false;
  main.st.focused = true;
  // The window counts as in front when it is visible, not minimized and focused. The cycle then
  // ends before any request is sent.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Foreground);
  EXPECT_EQ(portal.hits(), 0U);

  // "Check for Notifications Now": the refresh event at once, and a forced
  // cycle that polls although the window is in front.
  notify::Poller poller(fake.host, 1h);
  notify::onTrayMenu(fake.host, poller, "tray_check");
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(events()[0].first, kRefresh);
  EXPECT_TRUE(eventually([&] { return portal.hits() == 1; }));

  struct Case {
    bool visible, minimized, focused;
  };
  // Each case breaks one of the three conditions: hidden, minimized, then unfocused. One is enough
  // to let the timer cycle poll.
  for (const Case c :
       {Case{false, false, true}, Case{true, true, true}, Case{true, false, false}}) {
    main.st.visible = c.visible;
    main.st.minimized = c.minimized;
    main.st.focused = c.focused;
    // Counts from the current total, since the tray check and earlier cases have already made
    // requests.
    const auto before = portal.hits();
    EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::NothingNew);
    EXPECT_EQ(portal.hits(), before + 1);
  }
}

TEST_F(NotificationPoller, ExamActiveSuppressesEveryPoll) {
  signIn("u1", {"seen"});
  portal.answer(200, list({item("n1", "New", "x")}));
  fake.host.flags().examActive = true;
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Idle);
  // Being forced lifts the foreground rule but not the exam rule.
  EXPECT_EQ(runPollCycle(fake.host, true), CycleEnd::Idle);
  notify::Poller poller(fake.host, 1h);
  std::promise<CycleEnd> forced;
  poller.pollNow([&forced](CycleEnd end) { forced.set_value(end); });
  auto ended = forced.get_future();
  // Checked before get(), which would block for good if the callback never ran.
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), CycleEnd::Idle);
  EXPECT_EQ(portal.hits(), 0U);
  EXPECT_TRUE(toasts().empty());

  fake.host.flags().examActive = false;
  // n1 still counts as new, because the suppressed cycles marked nothing as seen.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Toasted);
  EXPECT_EQ(portal.hits(), 1U);
}

TEST_F(NotificationPoller, TrimKeepsTheMostRecentlyAdded500) {
  signIn("u1");
  std::vector<std::string> ids;
  for (int i = 0; i < 800; ++i) ids.push_back("id-" + std::to_string(i));
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", ids}}).ok());
  // 800 ids are kept whole; the trim to 500 shows up when a further id arrives.
  EXPECT_EQ(session().seenIds.size(), 800U);
  // Marking ids as seen also primes a session that was registered without any.
  EXPECT_TRUE(session().primed);

  // Seen again: id-0 becomes one of the newest.
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", {"id-0"}}}).ok());
  // This makes 801 ids in the order id-1 to id-799, id-0, id-800. Keeping 500 drops the oldest
  // 301, id-1 to id-301, so id-302 is the oldest survivor.
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", {"id-800"}}}).ok());
  const auto kept = session().seenIds;
  EXPECT_EQ(kept.size(), 500U);
  for (const char* id : {"id-0", "id-800", "id-799", "id-302"})
    EXPECT_TRUE(kept.contains(id)) << id;
  for (const char* id : {"id-1", "id-301"}) EXPECT_FALSE(kept.contains(id)) << id;

  // Without a session the call does nothing.
  ASSERT_TRUE(call("clear_notification_session").ok());
  EXPECT_FALSE(fake.host.flags().sessionActive);
  // The command still reports success, but it must not bring a session into being.
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", {"x"}}}).ok());
  EXPECT_FALSE(fake.host.notificationSessions().copy().has_value());
}

TEST_F(NotificationPoller, ReRegisteringTheSameUserKeepsWhatWasSeenAnotherUserStartsAfresh) {
  signIn("u1");
  ASSERT_TRUE(call("mark_notification_ids_seen", {{"ids", {"a"}}}).ok());
  // For the same user the new ids are added behind the stored ones, and the token is replaced.
  signIn("u1", {"b"}, "tok-2");
  EXPECT_EQ(session().seenIds.inOrder(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session().token, "tok-2");
  // Another user must not inherit seen ids, so the session starts empty and unprimed.
  signIn("u2");
  EXPECT_EQ(session().userId, "u2");
  EXPECT_TRUE(session().seenIds.empty());
  EXPECT_FALSE(session().primed);
}

// A reply that arrives after the user signed out and back in belongs to the
// old session: it writes nothing into the new one.
TEST_F(NotificationPoller, ACycleThatStraddlesASignOutWritesNothingIntoTheNewSession) {
  struct Case {
    const char* name;
    Json seenAtStart;
    int status;
    Json reply;
  };
  // The replies cover the three ways a cycle could write into a session: adding new ids, priming
  // it, and ending it.
  const Case cases[] = {
      {"primed", {"old"}, 200, list({item("n1", "New", "x"), item("old", "Old", "x")})},
      {"unprimed", Json::array(), 200, list({item("n1", "New", "x")})},
      {"revoked", {"old"}, 401, {{"code", "SESSION_REVOKED"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round left, because registering the same user again would merge the
    // seen ids.
    ASSERT_TRUE(call("clear_notification_session").ok());
    signIn("u1", c.seenAtStart);
    portal.answer(c.status, c.reply);
    portal.holdReplies();
    CycleEnd end{};
    // `end` needs no lock, as it is read after the join. The cycle is forced so that the window's
    // state cannot stop it.
    std::thread cycle([&] { end = runPollCycle(fake.host, true); });
    // Once the request is waiting at the portal, the cycle is known to be working with the old
    // session.
    ASSERT_TRUE(portal.waitForHeld());
    ASSERT_TRUE(call("clear_notification_session").ok());
    // The same user signs in again, so comparing user ids would not tell the two sessions apart.
    signIn("u1");
    portal.release();
    cycle.join();
    {
      std::lock_guard<std::mutex> lock(portal.mu);
      // Without the reset, the next round's waitForHeld() would return at once, before its own
      // request had arrived.
      portal.heldCount = 0;
    }
    EXPECT_NE(end, CycleEnd::Revoked);
    EXPECT_TRUE(session().seenIds.empty());
    EXPECT_FALSE(session().primed);
    // In the revoked case a late 401 must not switch off the session that has just been opened.
    EXPECT_TRUE(fake.host.flags().sessionActive);
    for (const auto& [name, payload] : events()) EXPECT_NE(name, kRevoked);
  }
}

TEST_F(NotificationPoller, RegistrationWakesTheWaitingPollerAndTheTimerRepeats) {
  {
    // The hour-long interval rules out the timer, so both requests below come from registrations.
    // The block ends this poller before the fast one starts.
    notify::Poller poller(fake.host, 1h);
    poller.start();
    signIn("u1");
    EXPECT_TRUE(eventually([&] { return portal.hits() == 1; }));
    // Registering the same user again wakes the poller as well.
    signIn("u1", {"x"});
    EXPECT_TRUE(eventually([&] { return portal.hits() == 2; }));
  }
  notify::Poller fast(fake.host, 20ms);
  fast.start();
  // Two requests are already counted from the first poller, so five means that the timer fired
  // repeatedly.
  EXPECT_TRUE(eventually([&] { return portal.hits() >= 5; }));
}

TEST_F(NotificationPoller, BodyIsReadInTheCharsetOfItsContentType) {
  signIn("u1", {"seen"});
  {
    std::lock_guard<std::mutex> lock(portal.mu);
    portal.contentType = "application/json; charset=ISO-8859-1";
    // Written as raw bytes, because answer() would serialize a Json, which has to hold valid
    // UTF-8. Here 0xE9 and 0xC0 are single Latin-1 letters.
    portal.body =
        "{\"notifications\":[{\"id\":\"n1\",\"title\":\"R\xE9sultats\",\"body\":\"\xC0 voir\"}]}";
  }
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::Toasted);
  // The toasts carry UTF-8: 0xE9 has become C3 A9 and 0xC0 has become C3 80.
  EXPECT_EQ(toasts(), (Shown{{"R\xC3\xA9sultats", "\xC3\x80 voir"}}));
}

TEST_F(NotificationPoller, FailuresEndTheCycleQuietly) {
  signIn("u1", {"seen"});
  struct Case {
    int status;
    std::string body;
    CycleEnd expected;
  };
  // A list is bad when it does not parse, lacks `notifications`, or holds something other than an
  // array there. With status 500 even a well-formed list is ignored.
  const Case cases[] = {
      {200, "not json", CycleEnd::BadList},
      {200, R"({"items":[]})", CycleEnd::BadList},
      {200, R"({"notifications":{}})", CycleEnd::BadList},
      {500, R"({"notifications":[{"id":"n1"}]})", CycleEnd::IgnoredStatus},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(portal.mu);
      portal.status = c.status;
      portal.body = c.body;
    }
    EXPECT_EQ(runPollCycle(fake.host, false), c.expected) << c.body;
  }
  // Nothing listens on this port.
  ASSERT_TRUE(call("set_notification_session",
                   {{"userId", "u1"},
                    {"token", "t"},
                    {"notificationsUrl",
                     "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/n"}})
                  .ok());
  // A refused connection ends in RequestFailed, and so does the disallowed address further down.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::RequestFailed);
  // The token only goes where the UI's own requests may go.
  ASSERT_TRUE(
      call("set_notification_session",
           {{"userId", "u1"}, {"token", "t"}, {"notificationsUrl", "http://portal.example/n"}})
          .ok());
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::RequestFailed);
  ASSERT_TRUE(call("set_notification_session",
                   {{"userId", "u1"}, {"token", "  "}, {"notificationsUrl", portal.url()}})
                  .ok());
  // The command accepts a token of blanks; the cycle is what turns it down, before any request.
  EXPECT_EQ(runPollCycle(fake.host, false), CycleEnd::MissingCredentials);
  // Checked once at the end, so it covers each failure above.
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(events().empty());
}

TEST(TrayMenu, ItemsAndHandlers) {
  testing::FakeHost fake;
  const auto options = notify::trayOptions();
  EXPECT_EQ(options.id, "korvane-tray");
  EXPECT_EQ(options.tooltip, "Varnel Korvane \xE2\x80\x94 Live Notifications Active");
  // A left click brings the window back, so it must not open the menu too.
  EXPECT_FALSE(options.menuOnLeftClick);
  ASSERT_EQ(options.menu.size(), 3U);
  EXPECT_EQ(options.menu[0].id, "tray_open");
  EXPECT_EQ(options.menu[0].text, "Open Varnel Korvane");
  EXPECT_EQ(options.menu[1].id, "tray_check");
  EXPECT_EQ(options.menu[1].text, "Check for Notifications Now");
  EXPECT_EQ(options.menu[2].id, "tray_quit");
  EXPECT_EQ(options.menu[2].text, "Quit Varnel Korvane");

  auto& main = fake.shell.mainWindow();
  // Puts all three flags in the wrong state, so restored() holds only if each of them was changed
  // back.
  auto hideAway = [&] {
    main.st.visible = false;
    main.st.minimized = true;
    main.st.focused = false;
  };
  auto restored = [&] { return main.st.visible && !main.st.minimized && main.st.focused; };

  hideAway();
  // Of these events none may restore the window. The left button acts on release, so pressing it
  // does nothing yet.
  for (auto [button, state] : {std::pair{shell::MouseButton::Left, shell::ButtonState::Down},
                               std::pair{shell::MouseButton::Right, shell::ButtonState::Up},
                               std::pair{shell::MouseButton::Middle, shell::ButtonState::Up}}) {
    notify::onTrayClick(fake.host, button, state);
    EXPECT_FALSE(restored());
  }
  notify::onTrayClick(fake.host, shell::MouseButton::Left, shell::ButtonState::Up);
  EXPECT_TRUE(restored());

  notify::Poller poller(fake.host, 1h);
  auto handlers = notify::trayHandlers(fake.host, poller);
  hideAway();
  handlers.menu("tray_open");
  EXPECT_TRUE(restored());

  EXPECT_FALSE(fake.host.flags().quit);
  // Quitting is seen in two places: the host's quit flag and the shell's exit code.
  handlers.menu("tray_quit");
  EXPECT_TRUE(fake.host.flags().quit);
  EXPECT_EQ(fake.shell.exitCode, 0);
}

TEST(CloseRuleTray, WithoutAVisibleTrayTheWindowCloses) {
  // The two calls differ in the last argument alone: with a tray shown the window hides, without
  // one it may close.
  EXPECT_EQ(decideMainClose(false, false, true, false), CloseDecision::Allow);
  EXPECT_EQ(decideMainClose(false, false, true, true), CloseDecision::HideToTray);

  testing::FakeHost fake;
  fake.host.flags().sessionActive = true;
  bool trayShown = false;
  // The probe captures trayShown by reference, so changing the variable later changes what the
  // host sees.
  fake.host.setTrayShownProbe([&] { return trayShown; });
  // False means the request was not intercepted: the window is left as it was, and no toast is
  // shown.
  EXPECT_FALSE(handleMainCloseRequest(fake.host));
  EXPECT_TRUE(fake.shell.mainWindow().st.visible);
  EXPECT_TRUE(fake.notifier.shown.empty());
  trayShown = true;
  // With the tray visible the request is taken over, and the window is hidden instead of closed.
  EXPECT_TRUE(handleMainCloseRequest(fake.host));
  EXPECT_FALSE(fake.shell.mainWindow().st.visible);
}

}  // namespace
}  // namespace korvane
