// Window operations the UI may use: queries and the lockdown-related actions.
// Hiding a window, setting its title or size and creating windows are not
// offered to the page; the host does those itself.
#include "app/host_context.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"

namespace korvane {
namespace {

Json toJson(const shell::Size& s) { return {{"width", s.width}, {"height", s.height}}; }
Json toJson(const shell::Position& p) { return {{"x", p.x}, {"y", p.y}}; }

Json toJson(const shell::WindowState& s) {
  return {{"label", s.label},
          {"title", s.title},
          {"innerSize", toJson(s.innerSize)},
          {"outerSize", toJson(s.outerSize)},
          {"innerPosition", toJson(s.innerPosition)},
          {"outerPosition", toJson(s.outerPosition)},
          {"scaleFactor", s.scaleFactor},
          {"theme", s.theme},
          {"alwaysOnTop", s.alwaysOnTop},
          {"closable", s.closable},
          {"decorated", s.decorated},
          {"enabled", s.enabled},
          {"focused", s.focused},
          {"fullscreen", s.fullscreen},
          {"maximizable", s.maximizable},
          {"maximized", s.maximized},
          {"minimizable", s.minimizable},
          {"minimized", s.minimized},
          {"resizable", s.resizable},
          {"visible", s.visible},
          {"skipTaskbar", s.skipTaskbar}};
}

Result<shell::Window*> target(const Call& call) {
  std::string label = call.windowLabel;
  if (auto it = call.args.find("label"); it != call.args.end() && it->is_string())
    label = it->get<std::string>();
  shell::Window* w = call.host.shell().window(label);
  if (w == nullptr) return fail("window not found: " + label);
  return w;
}

const std::vector<ArgSpec> kLabelOnly = {{"label", ArgType::String, false}};
const std::vector<ArgSpec> kSetter = {{"value", ArgType::Boolean, true},
                                      {"label", ArgType::String, false}};

void action(Dispatcher& d, const char* name, void (shell::Window::*op)()) {
  d.add({name, kLabelOnly, false, [op](const Call& call) -> CommandResult {
           auto w = target(call);
           if (!w.ok()) return fail(w.error());
           (w.value()->*op)();
           return Reply(nullptr);
         }});
}

void setter(Dispatcher& d, const char* name, void (shell::Window::*op)(bool)) {
  d.add({name, kSetter, false, [op](const Call& call) -> CommandResult {
           auto w = target(call);
           if (!w.ok()) return fail(w.error());
           (w.value()->*op)(call.args.at("value").get<bool>());
           return Reply(nullptr);
         }});
}

}  // namespace

void registerWindowCommands(Dispatcher& d) {
  d.add({"window_state", kLabelOnly, false, [](const Call& call) -> CommandResult {
           auto w = target(call);
           if (!w.ok()) return fail(w.error());
           return Reply(toJson(w.value()->state()));
         }});
  d.add({"window_list", {}, false, [](const Call& call) -> CommandResult {
           return Reply(Json(call.host.shell().windowLabels()));
         }});
  d.add({"window_monitors", {}, false, [](const Call& call) -> CommandResult {
           Json out = Json::array();
           for (const auto& m : call.host.shell().monitors())
             out.push_back({{"name", m.name},
                            {"position", toJson(m.position)},
                            {"size", toJson(m.size)},
                            {"scaleFactor", m.scaleFactor}});
           return Reply(out);
         }});
  d.add({"window_cursor_position", {}, false, [](const Call& call) -> CommandResult {
           auto p = call.host.shell().cursorPosition();
           return Reply(p ? toJson(*p) : Json(nullptr));
         }});

  action(d, "window_show", &shell::Window::show);
  action(d, "window_close", &shell::Window::close);
  action(d, "window_minimize", &shell::Window::minimize);
  action(d, "window_unminimize", &shell::Window::unminimize);
  action(d, "window_maximize", &shell::Window::maximize);
  action(d, "window_unmaximize", &shell::Window::unmaximize);
  action(d, "window_set_focus", &shell::Window::focus);
  action(d, "window_start_dragging", &shell::Window::startDragging);
  action(d, "window_toggle_devtools", &shell::Window::toggleDevtools);
  d.add({"window_toggle_maximize", kLabelOnly, false, [](const Call& call) -> CommandResult {
           auto w = target(call);
           if (!w.ok()) return fail(w.error());
           if (w.value()->state().maximized)
             w.value()->unmaximize();
           else
             w.value()->maximize();
           return Reply(nullptr);
         }});

  setter(d, "window_set_fullscreen", &shell::Window::setFullscreen);
  setter(d, "window_set_always_on_top", &shell::Window::setAlwaysOnTop);
  setter(d, "window_set_resizable", &shell::Window::setResizable);
  setter(d, "window_set_skip_taskbar", &shell::Window::setSkipTaskbar);
  setter(d, "window_set_decorations", &shell::Window::setDecorations);
}

}  // namespace korvane
