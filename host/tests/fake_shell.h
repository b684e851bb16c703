// Test double of the platform seam: windows are plain records, the main loop
// is a queue drained by the test, events and toasts are recorded.
#pragma once

#include "app/host_context.h"
#include "commands/dispatcher.h"
#include "shell/shell.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

// Setters write straight into public fields, so a test reads back what the host asked for without
// a display.
class FakeWindow : public shell::Window {
 public:
  // The body reads options rather than o, because o has already been moved from. options keeps the
  // creation request as it was, while st and url go on changing with later calls.
  explicit FakeWindow(shell::WindowOptions o) : options(std::move(o)) {
    st.label = options.label;
    st.title = options.title;
    st.innerSize = options.innerSize;
    url = options.url;
  }
  std::string label() const override { return st.label; }
  shell::WindowState state() const override { return st; }
  void setTitle(const std::string& t) override { st.title = t; }
  // Counts calls to navigate but not the url given at construction, so a window created once and
  // then reused once shows 1.
  void navigate(const std::string& u) override {
    url = u;
    ++navigations;
  }
  void show() override { st.visible = true; }
  void hide() override { st.visible = false; }
  void focus() override { st.focused = true; }
  // Raises the flag and nothing more: the window stays in FakeShell::windows and pointers to it
  // remain valid.
  void close() override { closed = true; }
  void minimize() override { st.minimized = true; }
  void unminimize() override { st.minimized = false; }
  void maximize() override { st.maximized = true; }
  void unmaximize() override { st.maximized = false; }
  void startDragging() override {}
  void setFullscreen(bool on) override { st.fullscreen = on; }
  void setAlwaysOnTop(bool on) override { st.alwaysOnTop = on; }
  void setResizable(bool on) override { st.resizable = on; }
  void setSkipTaskbar(bool on) override { st.skipTaskbar = on; }
  void setDecorations(bool on) override { st.decorated = on; }
  void toggleDevtools() override {}

  shell::WindowOptions options;
  shell::WindowState st;
  std::string url;
  int navigations = 0;
  bool closed = false;
};

class FakeShell : public shell::Shell {
 public:
  // The main window goes straight into the map instead of through createWindow, so created stays 0
  // until the host itself opens a window.
  FakeShell() {
    shell::WindowOptions main{"main",      "Varnel Korvane", "korvane://app/index.html",
                              {1280, 820}, {960, 640},       true};
    windows["main"] = std::make_unique<FakeWindow>(main);
  }
  shell::Window* window(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // A refused creation returns before the map or the counter is touched. The raw pointer is taken
  // before the move, and the map keeps ownership. Reusing a label replaces and destroys the
  // earlier window, which ends pointers to it.
  Result<shell::Window*> createWindow(const shell::WindowOptions& o) override {
    if (failCreate) return fail("no display");
    auto w = std::make_unique<FakeWindow>(o);
    shell::Window* raw = w.get();
    windows[o.label] = std::move(w);
    ++created;
    return raw;
  }
  std::vector<std::string> windowLabels() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : windows) out.push_back(k);
    return out;
  }
  std::vector<shell::MonitorInfo> monitors() const override { return {}; }
  std::optional<shell::Position> cursorPosition() const override { return std::nullopt; }

  // The "main loop" runs posted work on a helper thread so that HostContext::onMain
  // works from runtime threads without the test pumping anything.
  void postToMain(std::function<void()> fn) override {
    // fn runs on the calling thread, under mu, and has finished when postToMain returns. mu is not
    // recursive, so fn must not call emit or postToMain on this shell.
    std::lock_guard<std::mutex> lock(mu);
    fn();
    cv.notify_all();
  }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(event, payload);
  }
  void exit(int code) override { exitCode = code; }

  FakeWindow& mainWindow() { return *windows.at("main"); }
  FakeWindow* fakeWindow(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<std::pair<std::string, Json>> events;
  int created = 0;
  bool failCreate = false;
  // Stays -1 until exit is called.
  int exitCode = -1;
  std::mutex mu;
  std::condition_variable cv;
};

class FakeNotifier : public shell::Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mu);
    shown.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> shown;
  std::mutex mu;
};

// Both calls succeed with a null value. There is no mutex as in FakeNotifier, so calls must not
// overlap.
class FakeOpener : public shell::Opener {
 public:
  Result<Json> openUrl(const std::string& url) override {
    opened.push_back(url);
    return Json(nullptr);
  }
  Result<Json> revealFile(const std::string& path) override {
    revealed.push_back(path);
    return Json(nullptr);
  }
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
};

// A fresh temporary folder per test, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    if (const char* t = std::getenv("KORVANE_TEST_TMP")) base = t;
    std::filesystem::create_directories(base);
    // Two random draws make a clash between test processes sharing the base folder unlikely.
    path = base / ("korvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// A host context over the fakes, with a data folder in a temporary directory
// and an environment the test controls.
struct FakeHost {
  explicit FakeHost(std::map<std::string, std::string> envVars = {})
      : env(std::move(envVars)),
        host(
            Settings{"http://127.0.0.1:8787", "http://127.0.0.1:8787", "legacy.example",
                     "current.example"},
            tmp.path / "data",
            [this](const std::string& k) -> std::optional<std::string> {
              // env is searched at each call, so a test may set a variable after construction. A
              // name missing from the map reads as unset, whatever the real process environment
              // holds.
              auto it = env.find(k);
              if (it == env.end()) return std::nullopt;
              return it->second;
            },
            shell, notifier, opener, 2) {}

  // Members are built in this order: tmp, env and the fakes must exist before host, whose
  // constructor takes them, and they outlive it because destruction runs in reverse.
  TempDir tmp;
  std::map<std::string, std::string> env;
  FakeShell shell;
  FakeNotifier notifier;
  FakeOpener opener;
  HostContext host;
};

}  // namespace korvane::testing
