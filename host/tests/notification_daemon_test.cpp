// A poll cycle's toast reaches a real desktop notification daemon (Debian's
// notification-daemon) on a private D-Bus session bus: dbus-monitor sees the
// Notify call with the toast's text and the daemon's answer to it.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host_context.h"
#include "notify/libnotify_notifier.h"
#include "notify/poller.h"
#include "tests/fake_shell.h"
#include "tests/local_server.h"
#include "tests/private_bus.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::connectTo;
using testing::nameHasOwner;
using testing::privateBusConfig;
using testing::waitForBus;
using namespace std::chrono_literals;

// One death-test child builds its own desktop: home and XDG directories under a temporary root, an
// X display if the run has none, a private session bus, the notification daemon and a dbus-monitor
// that writes to a file. A poll cycle against a local HTTP server then sends a toast, and the
// monitor's text is read again and again until the daemon's answer shows up. The order matters:
// environment variables are set before the programs that inherit them start, and the monitor
// listens before the toast goes out. Problems travel back as a string, which becomes the child's
// exit code.
constexpr const char* kDaemon = "/usr/lib/notification-daemon/notification-daemon";

// Starts a program with the child's environment; it is killed when the child
// (this test's death-test process) ends.
pid_t spawnQuiet(const std::vector<std::string>& argv, int stdoutFd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    if (stdoutFd >= 0)
      ::dup2(stdoutFd, STDOUT_FILENO);
    else if (devnull >= 0)
      ::dup2(devnull, STDOUT_FILENO);
    // execvp wants a null-terminated array of mutable pointers. They borrow from argv, which stays
    // alive in the forked copy until exec replaces it.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached when exec failed. _Exit skips the exit handlers and static destructors that the fork
    // copied from the parent.
    std::_Exit(127);
  }
  // A failed exec still yields a valid pid here, so callers learn of it by waiting for what the
  // program should have done.
  return pid;
}

void stop(pid_t pid) {
  // -1 marks a program that was not started. Passing it on would make kill signal every process
  // the user may signal, and 0 would hit the caller's own group.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A private X display for the daemon's pop-ups when the run has none: Xvfb
// picks a free display number and writes it to the pipe.
std::optional<std::string> startXvfb(pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    ::dup2(fds[1], 3);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(fds[1]);
  // Reads up to the newline, so "99\n" becomes ":99". The parent has closed its write end, so if
  // Xvfb dies without writing, read reports end of file instead of blocking.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

// A Notify call seen on the bus, read from dbus-monitor's text, and the
// daemon's answer to it.
struct SeenToast {
  std::string app, summary, body;
  // Stays empty until a method return matching this call has been read.
  std::optional<unsigned long> answerId;
};

// Takes the value after "key=" up to a space or semicolon: "serial=7 path=/x" gives "7" for
// serial. A value at the end of the line works too, because substr cuts an oversized count to what
// is left.
std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 1;
  return line.substr(at, line.find_first_of(" ;", at) - at);
}

// Parses the whole file afresh on each call, so a message that was half written at one read is
// picked up complete by a later one.
std::vector<SeenToast> readMonitor(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  struct Pending {
    std::string sender, serial;
    // An index, not a pointer, because toasts may reallocate as it grows.
    std::size_t index;
  };
  std::vector<SeenToast> toasts;
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("method call ", 0) == 0 && line.find("member=Notify") != std::string::npos) {
      std::vector<std::string> strings;
      // Gathers the first four string arguments and stops at the next message header. The numeric
      // replaces-id line holds no string and is passed over, so the four are application, icon,
      // summary and body.
      for (std::size_t j = i + 1; j < lines.size() && strings.size() < 4; ++j) {
        const auto& arg = lines[j];
        if (arg.rfind("method ", 0) == 0 || arg.rfind("signal ", 0) == 0) break;
        auto open = arg.find("string \"");
        if (open == std::string::npos) continue;
        // The last quote on the line closes the text, so quotes inside it survive.
        auto close = arg.rfind('"');
        strings.push_back(arg.substr(open + 8, close - open - 8));
      }
      if (strings.size() < 4) continue;
      toasts.push_back({strings[0], strings[2], strings[3], std::nullopt});
      // Serials are unique per connection only, so a reply is matched on the caller's bus name
      // together with the serial.
      pending.push_back({field(line, "sender"), field(line, "serial"), toasts.size() - 1});
    } else if (line.rfind("method return ", 0) == 0 && i + 1 < lines.size()) {
      const std::string dest = field(line, "destination");
      const std::string replyTo = field(line, "reply_serial");
      for (const auto& p : pending) {
        if (p.sender != dest || p.serial != replyTo) continue;
        auto at = lines[i + 1].find("uint32 ");
        if (at != std::string::npos)
          toasts[p.index].answerId = std::stoul(lines[i + 1].substr(at + 7));
      }
    }
  }
  return toasts;
}

// The whole scenario; an empty answer is success.
std::string deliverThroughTheDaemon(const fs::path& root) {
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  // The daemon draws its pop-ups: it needs a display.
  pid_t xvfb = -1;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    auto started = startXvfb(xvfb);
    if (!started) return "Xvfb did not start";
    ::setenv("DISPLAY", started->c_str(), 1);
  }

  const fs::path socket = root / "bus";
  const std::string address = "unix:path=" + socket.string();
  // The temporary stream closes at the end of this statement, so the configuration is on disk
  // before dbus-daemon reads it.
  std::ofstream(root / "bus.conf") << privateBusConfig(socket);
  // With --nofork the pid stays that of the bus itself, which stop() needs later.
  pid_t bus =
      spawnQuiet({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork"});
  if (!waitForBus(socket)) return "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  std::string problem;
  pid_t daemon = -1;
  {
    // The socket file appears a moment before the bus accepts connections.
    GDBusConnection* probe = nullptr;
    for (int i = 0; i < 200 && (probe = connectTo(address)) == nullptr; ++i)
      std::this_thread::sleep_for(25ms);
    if (probe == nullptr) return "cannot reach the private bus";
    daemon = spawnQuiet({kDaemon});
    bool up = false;
    // Waits up to 400 times 25 ms, or 10 seconds, for the daemon to own its name.
    for (int i = 0; i < 400 && !(up = nameHasOwner(probe, "org.freedesktop.Notifications")); ++i)
      std::this_thread::sleep_for(25ms);
    std::string server;
    if (up) {
      // Owning the name does not yet show that calls are served, so one round trip is made. An
      // error leaves info null and server empty.
      GVariant* info = g_dbus_connection_call_sync(
          probe, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          "org.freedesktop.Notifications", "GetServerInformation", nullptr,
          G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (info != nullptr) {
        const gchar* name = nullptr;
        // "&s" borrows the text from info, so it is copied into server before the unref.
        g_variant_get_child(info, 0, "&s", &name);
        server = name != nullptr ? name : "";
        g_variant_unref(info);
      }
    }
    g_object_unref(probe);
    if (!up) return "notification-daemon did not take its bus name";
    if (server.empty()) return "notification-daemon did not answer";
  }

  const fs::path monitorFile = root / "monitor.txt";
  int monitorFd = ::open(monitorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Replies carry no interface, so the first match rule would miss them; the second one lets the
  // daemon's answer through.
  pid_t monitor = spawnQuiet({"dbus-monitor", "--address", address,
                              "interface='org.freedesktop.Notifications'", "type='method_return'"},
                             monitorFd);
  ::close(monitorFd);
  // The monitor is listening once its own greeting has been written down.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(monitorFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("NameAcquired") != std::string::npos ||
        text.find("NameLost") != std::string::npos)
      break;
    std::this_thread::sleep_for(25ms);
  }
  {
    // The id "old" is registered as seen below, which leaves n1 as the one new entry. The
    // ampersand in its body tests the escaping.
    testing::LocalServer portal;
    portal.server.Get("/n", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"notifications":[{"id":"n1","title":"Mid-term results","body":"JSS 2 results are out & ready"},{"id":"old","title":"Old","body":"x"}]})",
          "application/json");
    });
    portal.start();

    testing::FakeShell shell;
    testing::FakeOpener opener;
    notify::LibnotifyNotifier notifier;
    {
      // The shell, notifier and opener are declared earlier, so they are destroyed after the host
      // that is given them.
      HostContext host(
          Settings{}, root / "data",
          [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, shell,
          notifier, opener, 1);
      host.notificationSessions().set("u1", "token", portal.url("/n"), {"old"});
      if (notify::runPollCycle(host, false) != notify::CycleEnd::Toasted)
        problem = "the cycle did not toast";
      if (problem.empty() && !notifier.drain(20s)) problem = "the toast was not handed over";
    }
    std::vector<SeenToast> seen;
    // Waits up to 20 seconds, and stops once the latest Notify call has its answer.
    for (int i = 0; problem.empty() && i < 400; ++i) {
      seen = readMonitor(monitorFile);
      if (!seen.empty() && seen.back().answerId) break;
      std::this_thread::sleep_for(50ms);
    }
    if (problem.empty() && seen.size() != 1) {
      problem = "the bus carried " + std::to_string(seen.size()) + " Notify calls";
    } else if (problem.empty() &&
               (seen[0].app != "Varnel Korvane" || seen[0].summary != "Mid-term results" ||
                seen[0].body != "JSS 2 results are out &amp; ready")) {
      problem = "wrong toast: " + seen[0].app + " | " + seen[0].summary + " | " + seen[0].body;
    } else if (problem.empty() && (!seen[0].answerId || *seen[0].answerId == 0)) {
      problem = "the daemon did not answer the toast";
    }
  }

  // The bus goes away with the child; GLib must not end the child for that.
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_object_unref(session);
  }
  stop(monitor);
  stop(daemon);
  stop(bus);
  stop(xvfb);
  return problem;
}

TEST(NotificationDaemon, APolledToastArrivesAtTheRealDaemon) {
  if (::access(kDaemon, X_OK) != 0) GTEST_SKIP() << "notification-daemon is not installed";
  // The threadsafe style runs the test binary again for the child, so the child does not inherit a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's environment changes stay in the child. The inner block removes the temporary
  // directory before _Exit, which runs no destructors, and the alarm ends a hung scenario by a
  // signal, which fails the exit-code check.
  EXPECT_EXIT(
      {
        ::alarm(90);
        std::string problem;
        {
          testing::TempDir tmp;
          problem = deliverThroughTheDaemon(tmp.path);
        }
        if (!problem.empty()) std::fprintf(stderr, "SCENARIO FAILED: %s\n", problem.c_str());
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvane
