// The platform seam. Commands and facilities depend on these interfaces only;
// each operating system supplies one backend (host/shell/gtk/ on Linux).
// Every Window method must be called on the main loop.
#pragma once

#include "commands/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::shell {

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

struct WindowState {
  std::string label;
  std::string title;
  Size innerSize;
  Size outerSize;
  Position innerPosition;
  Position outerPosition;
  double scaleFactor = 1.0;
  std::string theme;  // "light" or "dark"
  bool alwaysOnTop = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = true;
  bool skipTaskbar = false;
};

struct MonitorInfo {
  std::string name;
  Position position;
  Size size;
  double scaleFactor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual std::string label() const = 0;
  [[nodiscard]] virtual WindowState state() const = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void startDragging() = 0;
  virtual void setFullscreen(bool on) = 0;
  virtual void setAlwaysOnTop(bool on) = 0;
  virtual void setResizable(bool on) = 0;
  virtual void setSkipTaskbar(bool on) = 0;
  virtual void setDecorations(bool on) = 0;
  virtual void toggleDevtools() = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  Size innerSize;
  Size minInnerSize;
  bool bridge = false;  // only the main window's app origin gets the bridge
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual Window* window(const std::string& label) = 0;
  virtual Result<Window*> createWindow(const WindowOptions& options) = 0;
  [[nodiscard]] virtual std::vector<std::string> windowLabels() const = 0;
  [[nodiscard]] virtual std::vector<MonitorInfo> monitors() const = 0;
  [[nodiscard]] virtual std::optional<Position> cursorPosition() const = 0;

  // Thread-safe: queue work onto the main loop.
  virtual void postToMain(std::function<void()> fn) = 0;
  // Thread-safe: deliver a host event to the pages that have the bridge.
  // An event queued before a page load is dropped by the new page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the main loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

// Desktop toasts. Never fails: a missing notification service is not an error.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const std::string& title, const std::string& body) = 0;
};

// The tray icon with its context menu. Handlers run on the main loop.
struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  // An image file for the icon; empty: an icon of the desktop's theme.
  std::string iconPath;
  std::vector<TrayMenuItem> menu;  // in order
  bool menuOnLeftClick = false;
  // On desktops whose tray opens the menu on any primary click (status-notifier
  // hosts), the middle click activates this item instead.
  std::string middleClickItem;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayHandlers {
  std::function<void(MouseButton, ButtonState)> click;
  std::function<void(const std::string& itemId)> menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether the desktop shows the icon at all (a status-notifier host or a
  // system tray is running). Main loop only.
  [[nodiscard]] virtual bool shown() const = 0;
};

// The system's default handler for URLs, and the file manager.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<Json> openUrl(const std::string& url) = 0;
  virtual Result<Json> revealFile(const std::string& path) = 0;
};

}  // namespace korvane::shell
