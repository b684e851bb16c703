#include "notify/toast.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/log.h"
#include "fake_shell.h"
#include "notify/libnotify_notifier.h"
#include "private_bus.h"

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::privateBusConfig;
using testing::waitForBus;

// --- the pure text builders --------------------------------------------------

TEST(ToastXml, EscapesInOrderIncludingCurlyQuotes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"&", "&amp;"},
      {"&amp;", "&amp;amp;"},
      {"a < b > c", "a &lt; b &gt; c"},
      {"\"quoted\"", "&quot;quoted&quot;"},
      {"it's", "it&#39;s"},
      {"\xE2\x80\x98left\xE2\x80\x99", "&#x2018;left&#x2019;"},
      {"\xE2\x80\x9Alow\xE2\x80\x9B", "&#x201A;low&#x201B;"},
      // Curly double quotes and other E2 80 xx characters pass through.
      {"\xE2\x80\x9C\xE2\x80\x9D \xE2\x80\x94", "\xE2\x80\x9C\xE2\x80\x9D \xE2\x80\x94"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x80", "\xE2\x80"},  // a cut-off sequence is left as it is
      {"<&'\">", "&lt;&amp;&#39;&quot;&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(toast::escapeToastXml(c.input), c.expected) << c.input;
}

TEST(ToastPowershell, ExactCommandText) {
  const std::string title = "Grades & \"Results\" <new>";
  const std::string body = "It's ready \xE2\x80\x98now\xE2\x80\x99";
  // One line; broken here only at spaces.
  const std::string expected =
      R"ps([Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, )ps"
      R"ps(ContentType = WindowsRuntime] > $null; )ps"
      R"ps([Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, )ps"
      R"ps(ContentType = WindowsRuntime] > $null; )ps"
      R"ps($xml = New-Object Windows.Data.Xml.Dom.XmlDocument; )ps"
      R"ps($xml.LoadXml('<toast><visual><binding template="ToastGeneric"><text>Grades &amp; )ps"
      R"ps(&quot;Results&quot; &lt;new&gt;</text><text>It&#39;s ready )ps"
      R"ps(&#x2018;now&#x2019;</text></binding></visual><audio )ps"
      R"ps(src="ms-winsoundevent:Notification.Default" /></toast>'); )ps"
      R"ps($toast = [Windows.UI.Notifications.ToastNotification]::new($xml); )ps"
      R"ps(try { [Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier()ps"
      R"ps('Varnel Korvane').Show($toast); } )ps"
      R"ps(catch { [Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier()ps"
      R"ps('{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe')ps"
      R"ps().Show($toast); })ps";
  EXPECT_EQ(toast::buildPowershellToastCommand(title, body), expected);
  EXPECT_EQ(toast::buildPowershellToastCommand(title, body).find('\n'), std::string::npos);
}

TEST(ToastPowershell, NoInputCanEndTheSingleQuotedXml) {
  const std::string nasty[] = {"'",
                               "');Remove-Item C:\\ -Recurse;('",
                               "\xE2\x80\x98",
                               "\xE2\x80\x99",
                               "\xE2\x80\x9A",
                               "\xE2\x80\x9B",
                               "''''",
                               "\xE2\x80\x99); calc; ('"};
  const std::string open = "$xml.LoadXml('";
  const std::string close = "'); $toast";
  for (const auto& text : nasty) {
    const std::string command = toast::buildPowershellToastCommand(text, text);
    auto start = command.find(open);
    auto end = command.find(close);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string xml = command.substr(start + open.size(), end - start - open.size());
    EXPECT_EQ(xml, toast::toastXml(text, text));
    EXPECT_EQ(xml.find('\''), std::string::npos) << text;
    for (const char* curly : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"})
      EXPECT_EQ(xml.find(curly), std::string::npos) << text;
  }
}

TEST(ToastPowershell, ArgumentsAndWindowsQuoting) {
  EXPECT_EQ(toast::powershellArguments("Get-Date"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                      "-Command", "Get-Date"}));
  EXPECT_STREQ(toast::kPowershellProgram, "powershell");
  EXPECT_EQ(toast::kCreateNoWindow, 0x08000000UL);

  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"-NoProfile", "-NoProfile"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\my path\\", "\"C:\\my path\\\\\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(toast::quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(ToastRoutine, GoesToTheNotifierOnLinux) {
  testing::FakeHost fake;
  showToast(fake.host, "Title & more", "Body 'quoted'");
  ASSERT_EQ(fake.notifier.shown.size(), 1U);
  // The desktop service gets the plain text, not XML.
  EXPECT_EQ(fake.notifier.shown[0].first, "Title & more");
  EXPECT_EQ(fake.notifier.shown[0].second, "Body 'quoted'");
}

// --- the libnotify notifier --------------------------------------------------
//
// Each scenario runs in a child process of its own (a death-test child), so
// that GLib's session-bus connection and libnotify's state start fresh and the
// environment changes stay there. The child points HOME, XDG_* and the session
// bus at a temporary folder.

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void isolateEnvironment(const fs::path& root, const std::string& busAddress) {
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
  ::unsetenv("DISPLAY");
}

// Runs `scenario` as the child's whole life: an empty answer is success,
// anything else is printed and fails the child.
[[noreturn]] void runChild(const std::function<std::string(const fs::path&)>& scenario) {
  ::alarm(60);  // a call that blocks ends the child instead of hanging the run
  std::string problem;
  {
    testing::TempDir tmp;
    problem = scenario(tmp.path);
  }
  if (!problem.empty()) std::fprintf(stderr, "SCENARIO FAILED: %s\n", problem.c_str());
  std::_Exit(problem.empty() ? 0 : 1);
}

struct ToastLibnotify : ::testing::Test {
  ToastLibnotify() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A freedesktop notification service on a private bus: records every Notify.
class FakeNotificationService {
 public:
  struct Note {
    std::string app, summary, body;
  };

  explicit FakeNotificationService(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeNotificationService() {
    if (loop_) {
      GSource* idle = g_idle_source_new();
      g_source_set_callback(
          idle,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(idle, context_);
      g_source_unref(idle);
    }
    thread_.join();
  }

  [[nodiscard]] std::string error() const { return error_; }
  std::vector<Note> notes() {
    std::lock_guard<std::mutex> lock(mu_);
    return notes_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer self) {
    auto* me = static_cast<FakeNotificationService*>(self);
    const std::string name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      std::lock_guard<std::mutex> lock(me->mu_);
      me->notes_.push_back({app, summary, body});
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(me->notes_.size())));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "korvane-tests", "1.0", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = nullptr;
    if (conn != nullptr) {
      info = g_dbus_node_info_new_for_xml(kXml, &err);
      static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
      if (info != nullptr)
        g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, &err);
      if (err == nullptr) {
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4U), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (reply != nullptr) g_variant_unref(reply);
      }
    }
    if (err != nullptr) {
      error_ = err->message;
      g_error_free(err);
    } else {
      loop_ = g_main_loop_new(context_, FALSE);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_ = true;
      cv_.notify_all();
    }
    if (loop_ != nullptr) g_main_loop_run(loop_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (conn != nullptr) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string address_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::string error_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<Note> notes_;
};

// A private dbus-daemon that dies with the child.
pid_t startBus(const fs::path& root, const fs::path& socket) {
  const fs::path config = root / "bus.conf";
  std::ofstream(config) << privateBusConfig(socket);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    const std::string arg = "--config-file=" + config.string();
    ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  waitForBus(socket);
  return pid;
}

TEST_F(ToastLibnotify, DeliversToTheNotificationService) {
  if (::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
  EXPECT_EXIT(
      runChild([](const fs::path& root) -> std::string {
        const fs::path socket = root / "bus";
        const std::string address = "unix:path=" + socket.string();
        isolateEnvironment(root, address);
        pid_t bus = startBus(root, socket);
        if (!fs::exists(socket)) return "dbus-daemon did not start";
        std::string problem;
        {
          FakeNotificationService service(address);
          if (!service.error().empty()) return "service: " + service.error();
          {
            notify::LibnotifyNotifier notifier;
            notifier.show("New result & grade",
                          "Maths \xE2\x80\x98"
                          "CA 2\xE2\x80\x99 <b>");
            notifier.show("Second", "");
            if (!notifier.drain(std::chrono::seconds(20))) problem = "toasts were not handed over";
          }
          auto notes = service.notes();
          if (problem.empty() && notes.size() != 2)
            problem = "service got " + std::to_string(notes.size()) + " toasts";
          if (problem.empty() &&
              (notes[0].app != "Varnel Korvane" || notes[0].summary != "New result & grade" ||
               // The body is plain text; servers may read markup, so it arrives escaped.
               notes[0].body != "Maths \xE2\x80\x98"
                                "CA 2\xE2\x80\x99 &lt;b&gt;" ||
               notes[1].summary != "Second"))
            problem =
                "wrong toast: " + notes[0].app + " | " + notes[0].summary + " | " + notes[0].body;
        }
        // The bus goes away with the child; GLib must not end the child for that.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
          g_dbus_connection_set_exit_on_close(session, FALSE);
          g_object_unref(session);
        }
        ::kill(bus, SIGKILL);
        ::waitpid(bus, nullptr, 0);
        return problem;
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ToastLibnotify, MissingServiceIsLoggedOnceAndNeverThrows) {
  EXPECT_EXIT(runChild([](const fs::path& root) -> std::string {
                isolateEnvironment(root, "unix:path=" + (root / "no-bus-here").string());
                log::Options options;
                options.folder = root / "logs";
                options.toStderr = false;
                log::configure(options);
                {
                  notify::LibnotifyNotifier notifier;
                  for (int i = 0; i < 3; ++i) notifier.show("Title", "Body");
                  if (!notifier.drain(std::chrono::seconds(20))) return "drain timed out";
                }
                const std::string text = readFile(root / "logs" / "korvane.log");
                if (countOf(text, "Desktop notifications are unavailable") != 1)
                  return "expected one warning, log was: " + text;
                return {};
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ToastLibnotify, StalledBusNeverStallsTheCaller) {
  EXPECT_EXIT(runChild([](const fs::path& root) -> std::string {
                // A socket that accepts connections but never says a word.
                const fs::path socket = root / "stalled-bus";
                int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
                if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                    ::listen(fd, 16) != 0)
                  return "cannot listen";
                isolateEnvironment(root, "unix:path=" + socket.string());
                using Clock = std::chrono::steady_clock;
                const auto start = Clock::now();
                {
                  notify::LibnotifyNotifier notifier("Varnel Korvane",
                                                     std::chrono::milliseconds(200));
                  for (int i = 0; i < 40; ++i) notifier.show("Title", "Body");
                  if (Clock::now() - start > std::chrono::seconds(2)) return "show() blocked";
                  if (notifier.drain(std::chrono::milliseconds(300)))
                    return "the stalled bus answered; the scenario did not stall";
                }
                if (Clock::now() - start > std::chrono::seconds(5))
                  return "shutting the notifier down blocked";
                return {};
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvane
