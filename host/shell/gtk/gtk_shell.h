// GTK 3 + WebKitGTK backend of the platform seam.
#pragma once

#include "shell/assets.h"
#include "shell/shell.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace korvane {
class Dispatcher;
class HostContext;
}  // namespace korvane

namespace korvane::shell::gtk {

class GtkWebWindow;

struct ShellOptions {
  std::string dataDir;      // the web view's storage lives below it
  bool automation = false;  // let WebKitWebDriver drive the host
  bool devtools = false;    // developer extras in the web view
};

class GtkShell final : public Shell {
 public:
  GtkShell(ShellOptions options, AssetStore& assets);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Wires the bridge to the command table. Call before creating windows.
  void attach(Dispatcher& dispatcher, HostContext& host);
  // Called on a close request of the main window; returns true to veto it.
  void setMainCloseHandler(std::function<bool()> handler);

  // Creates the main window from the static configuration, or in automation
  // mode waits for the driver to ask for it.
  void start();
  // Runs the main loop until exit(); returns the exit code.
  int run();

  Window* window(const std::string& label) override;
  Result<Window*> createWindow(const WindowOptions& options) override;
  [[nodiscard]] std::vector<std::string> windowLabels() const override;
  [[nodiscard]] std::vector<MonitorInfo> monitors() const override;
  [[nodiscard]] std::optional<Position> cursorPosition() const override;
  void postToMain(std::function<void()> fn) override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int code) override;

  // Internal, used by the windows and the scheme handler.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::shell::gtk
