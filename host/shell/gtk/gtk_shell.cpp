/*
 * Runs the application's windows on GTK and WebKitGTK. Impl holds the window records by label;
 * makeWindow builds a view, connects its signals and starts its first load. Requests for the app's
 * scheme enter handleScheme, which serves embedded files or passes commands through handleBridge
 * to the dispatcher. Events go the other way: emit builds a script and deliver runs it in the
 * bridged pages. Page generations tie replies and events to the page they were meant for. attach
 * must come before bridge calls can succeed, and work from other threads reaches GTK through
 * postToMain.
 */
#include "shell/gtk/gtk_shell.h"

#include "app/host_context.h"
#include "app/identity.h"
#include "commands/dispatcher.h"
#include "shell/bridge_envelope.h"
#include "shell/bridge_shim.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane::shell::gtk {
namespace {

// Sent with the app's embedded files only. Scripts must come from the app's own origin, while
// inline styles are allowed; the page may connect to https hosts and to servers on the local
// machine.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; "
    "font-src 'self' data:; connect-src 'self' https: http://127.0.0.1:* http://localhost:*; "
    "media-src 'self' data: blob: https:; worker-src 'self' blob:; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over a reference that the caller owns. Wrapping a borrowed pointer would release someone
// else's reference.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool isAppUri(const std::string& uri) { return startsWith(uri, "korvane://app/"); }

// The same four schemes that the page's script accepts. Others, such as file:, are not passed to
// the desktop.
bool isOpenableExternally(const std::string& uri) {
  return startsWith(uri, "http://") || startsWith(uri, "https://") || startsWith(uri, "mailto:") ||
         startsWith(uri, "tel:");
}

void finishStream(WebKitURISchemeRequest* req, int status, const std::string& contentType,
                  GInputStream* stream, gint64 length, bool appHeaders = false) {
  // length must match what the stream yields, since it is announced to the engine. WebKit takes
  // its own references, so the response and the caller's stream may be released on return.
  GPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(status),
                                        status == 200 ? "OK" : "Error");
  webkit_uri_scheme_response_set_content_type(resp.get(), contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (appHeaders) soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

void finishWithBytes(WebKitURISchemeRequest* req, int status, const std::string& contentType,
                     GBytes* bytes, bool appHeaders) {
  // The stream holds its own reference to the bytes, so callers release theirs right after this
  // returns.
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  finishStream(req, status, contentType, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)),
               appHeaders);
}

// Hands the reply's two parts to the engine without copying them.
void finishReply(WebKitURISchemeRequest* req, std::shared_ptr<bridge::EncodedReply> reply) {
  GPtr<GInputStream> stream(g_memory_input_stream_new());
  auto addPart = [&](Bytes& part) {
    if (part.empty()) return;
    // Each part's GBytes owns a heap copy of the shared pointer. The engine may still be reading
    // after this function has returned, and the reply must live until the last part is released.
    auto* holder = new std::shared_ptr<bridge::EncodedReply>(reply);
    GBytes* bytes = g_bytes_new_with_free_func(
        part.data(), part.size(),
        +[](gpointer p) { delete static_cast<std::shared_ptr<bridge::EncodedReply>*>(p); }, holder);
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), bytes);
    g_bytes_unref(bytes);
  };
  addPart(reply->head);
  addPart(reply->tail);
  // Covers both parts: a 30-byte head and a 5-byte tail give 35.
  const auto length = static_cast<gint64>(reply->head.size() + reply->tail.size());
  finishStream(req, reply->status, reply->contentType, stream.get(), length);
}

void finishText(WebKitURISchemeRequest* req, int status, const std::string& text) {
  // Copies the text, so the caller's string may be a temporary.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  finishWithBytes(req, status, "text/plain; charset=utf-8", bytes, false);
  g_bytes_unref(bytes);
}

Bytes readAll(GInputStream* stream) {
  Bytes out;
  // A request without a body gives empty bytes, which a JSON call reads as no arguments.
  if (stream == nullptr) return out;
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    // Memory streams know their size; read in one go.
    goffset start = g_seekable_tell(G_SEEKABLE(stream));
    if (g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
      goffset end = g_seekable_tell(G_SEEKABLE(stream));
      // Back to where the stream stood, because measuring moved it to the end. The size is only
      // used to reserve memory; the loop below does the reading in either case.
      g_seekable_seek(G_SEEKABLE(stream), start, G_SEEK_SET, nullptr, nullptr);
      if (end > start) out.reserve(static_cast<std::size_t>(end - start));
    }
  }
  unsigned char chunk[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    // Zero is the end of the stream and a negative value an error; both stop the loop and keep
    // what was read so far.
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

class GtkWebWindow final : public Window {
 public:
  // The record does not own the GTK widgets: its destructor leaves them alone, and the window's
  // destroy signal is what leads to the record being freed.
  GtkWebWindow(GtkShell::Impl& shell, const WindowOptions& options, WebKitWebView* view);
  ~GtkWebWindow() override;

  std::string label() const override { return label_; }
  WindowState state() const override;
  void setTitle(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void navigate(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  // Shows the web view inside as well, not just the window around it.
  void show() override { gtk_widget_show_all(window_); }
  void hide() override { gtk_widget_hide(window_); }
  void focus() override { gtk_window_present(GTK_WINDOW(window_)); }
  // A request, not a destruction: it raises delete-event, so the main window's close handler can
  // still refuse.
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window_)); }
  void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window_)); }
  void startDragging() override;
  void setFullscreen(bool on) override {
    if (on) {
      // Remember the normal size, or that the window was maximized: a
      // lockdown also fixes the size while the window is full screen, and
      // leaving must give back the window the user had, not the screen's
      // size at the old position.
      if (!fullscreenWanted_) {
        // Only the first request takes the snapshot. A repeated one would record the full-screen
        // size as the normal size.
        wasMaximized_ = (gdkState_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        gtk_window_get_size(GTK_WINDOW(window_), &normal_.width, &normal_.height);
      }
      gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
      // fullscreenWanted_ still holds the previous request here, so leaving full screen without
      // having entered it restores nothing. It must be updated after these tests.
      if (fullscreenWanted_ && wasMaximized_) {
        maximizeSoon();
        // Lets setResizable(true) repeat the restoration if the window was still fixed in size at
        // this point.
        restorePending_ = true;
      } else if (fullscreenWanted_ && normal_.width > 0) {
        gtk_window_resize(GTK_WINDOW(window_), normal_.width, normal_.height);
        restorePending_ = true;
      }
    }
    fullscreenWanted_ = on;
  }
  void setAlwaysOnTop(bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    // Remembered because state() reports the request even when the window manager does not confirm
    // it.
    alwaysOnTop_ = on;
  }
  void setResizable(bool on) override {
    gtk_window_set_resizable(GTK_WINDOW(window_), on);
    if (on && restorePending_ && !fullscreenWanted_) {
      // Asked again now that the window may change its size: a window
      // manager may refuse both to a window that is not resizable.
      if (wasMaximized_)
        maximizeSoon();
      else
        gtk_window_resize(GTK_WINDOW(window_), normal_.width, normal_.height);
      // The repeat is done once; later calls must not undo a size that the user has chosen since.
      restorePending_ = false;
    }
  }
  void setSkipTaskbar(bool on) override {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), on);
  }
  void setDecorations(bool on) override {
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
    // Decorations are the last thing a lockdown gives back; a window manager
    // may drop the maximized state while it redraws the frame.
    if (on && wasMaximized_ && !fullscreenWanted_) {
      maximizeSoon();
      // setFullscreen(false) and setResizable(true) still read this flag, so they have to run
      // before the decorations come back.
      wasMaximized_ = false;
    }
  }
  void toggleDevtools() override {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // An attached inspector or one with a view of its own counts as open, so the same call closes
    // it.
    if (webkit_web_inspector_is_attached(inspector) ||
        webkit_web_inspector_get_web_view(inspector) != nullptr)
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
  }

  // Maximizes the window once the window manager has caught up with the
  // changes asked just before (asked at once, it may be refused or undone).
  void maximizeSoon() {
    // The extra reference keeps the widget's memory valid if the window is destroyed within the
    // 150 ms; the callback gives it back after its single run.
    g_timeout_add(
        150,
        +[](gpointer widget) -> gboolean {
          gtk_window_maximize(GTK_WINDOW(widget));
          g_object_unref(widget);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window_));
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  bool bridged() const { return bridged_; }
  // The number of the page load now shown, drawn from the shell-wide counter; 0 until the first
  // load starts.
  std::uint64_t generation() const { return generation_; }
  void setGeneration(std::uint64_t g) { generation_ = g; }
  void noteState(GdkWindowState s) { gdkState_ = s; }

 private:
  GtkShell::Impl& shell_;
  std::string label_;
  // Fixed at creation: whether this window may load the app, use the bridge and receive events.
  bool bridged_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::uint64_t generation_ = 0;
  // The last state reported by window-state-event, so it lags behind requests just made.
  GdkWindowState gdkState_ = static_cast<GdkWindowState>(0);
  // What was last asked for, which may differ from what the window manager has done.
  bool fullscreenWanted_ = false;
  bool restorePending_ = false;
  bool wasMaximized_ = false;
  Size normal_;
  bool alwaysOnTop_ = false;
};

// ---------------------------------------------------------------------------

struct GtkShell::Impl {
  Impl(GtkShell& owner, ShellOptions o, AssetStore& a)
      : self(owner), options(std::move(o)), assets(a) {}

  GtkShell& self;
  ShellOptions options;
  AssetStore& assets;
  // This and host stay null until attach; bridge calls before that are answered with 503.
  Dispatcher* dispatcher = nullptr;
  HostContext* host = nullptr;
  std::function<bool()> mainCloseHandler;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  // Keyed by label. A record leaves the map when its GTK window is destroyed and is deleted a
  // little later.
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows;
  // Atomic so that emit can read it off the main loop while a page load raises it.
  std::atomic<std::uint64_t> pageCounter{0};
  int exitCode = 0;
  // True only inside run(), so that a window destroyed at another time does not ask for an exit.
  bool running = false;

  // Null for a view whose record has already left the map; callers must check.
  GtkWebWindow* byView(WebKitWebView* view) {
    for (auto& [label, w] : windows)
      if (w->view() == view) return w.get();
    return nullptr;
  }

  // Builds, registers and shows a window, then returns a pointer that the map owns. Fails when the
  // label is taken or no view could be made. automation marks the view as driven by a WebDriver
  // session, which can only be chosen at creation.
  Result<GtkWebWindow*> makeWindow(const WindowOptions& o, bool automation);
  void windowDestroyed(const std::string& label);
  void handleScheme(WebKitURISchemeRequest* req);
  void handleBridge(WebKitURISchemeRequest* req, GtkWebWindow& window, const std::string& cmd);
  // Runs the script in each bridged window whose page began loading no later than generation upTo.
  void deliver(std::uint64_t upTo, const std::string& script);
};

// ---------------------------------------------------------------------------

GtkWebWindow::GtkWebWindow(GtkShell::Impl& shell, const WindowOptions& options, WebKitWebView* view)
    : shell_(shell), label_(options.label), bridged_(options.bridge), view_(view) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.innerSize.width,
                              options.innerSize.height);
  GdkGeometry hints{};
  hints.min_width = options.minInnerSize.width;
  hints.min_height = options.minInnerSize.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Enforced by GTK itself as well, so the minimum holds without a window manager.
  gtk_widget_set_size_request(GTK_WIDGET(view_), options.minInnerSize.width,
                              options.minInnerSize.height);
  // The container takes over the view's floating reference, so the view lives and dies with the
  // window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::startDragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a seat or pointer there is nothing to drag with.
  if (!pointer) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 and the present pointer position stand in for the mouse press, because the page's
  // event does not carry a GDK event to pass on.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

WindowState GtkWebWindow::state() const {
  WindowState s;
  GtkWindow* w = GTK_WINDOW(window_);
  s.label = label_;
  if (const char* t = gtk_window_get_title(w)) s.title = t;
  gtk_window_get_size(w, &s.innerSize.width, &s.innerSize.height);
  gtk_window_get_position(w, &s.outerPosition.x, &s.outerPosition.y);
  s.innerPosition = s.outerPosition;
  s.outerSize = s.innerSize;
  if (GdkWindow* gw = gtk_widget_get_window(window_)) {
    GdkRectangle frame;
    // The frame includes the window manager's decorations, while the origin below is where the
    // content starts, so the two positions can differ by the title bar's height.
    gdk_window_get_frame_extents(gw, &frame);
    s.outerSize = {frame.width, frame.height};
    s.outerPosition = {frame.x, frame.y};
    gdk_window_get_origin(gw, &s.innerPosition.x, &s.innerPosition.y);
  }
  s.scaleFactor = gtk_widget_get_scale_factor(window_);
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark,
               "gtk-theme-name", &themeName, nullptr);
  // A theme can be dark by preference or by name: "Adwaita-dark" counts even when the preference
  // is off.
  bool dark = preferDark || (themeName && g_str_has_suffix(themeName, "-dark"));
  g_free(themeName);
  s.theme = dark ? "dark" : "light";
  // Not every window manager reports the state, so our own last request counts too.
  s.alwaysOnTop = (gdkState_ & GDK_WINDOW_STATE_ABOVE) != 0 || alwaysOnTop_;
  s.closable = gtk_window_get_deletable(w);
  s.decorated = gtk_window_get_decorated(w);
  s.enabled = gtk_widget_get_sensitive(window_);
  s.focused = gtk_window_is_active(w);
  s.fullscreen = (gdkState_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.maximized = (gdkState_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.minimized = (gdkState_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.resizable = gtk_window_get_resizable(w);
  s.maximizable = s.resizable;
  s.minimizable = true;
  s.visible = gtk_widget_get_visible(window_);
  s.skipTaskbar = gtk_window_get_skip_taskbar_hint(w);
  return s;
}

// ---------------------------------------------------------------------------

Result<GtkWebWindow*> GtkShell::Impl::makeWindow(const WindowOptions& o, bool automation) {
  // The label is the map key and the identity that a command's caller is known by, so it must be
  // unique.
  if (windows.count(o.label)) return fail("a window labelled " + o.label + " already exists");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Windows without the bridge get no script at all. For the others the allow list limits it to
  // the app's origin, and only the top frame receives it, not embedded frames.
  if (o.bridge) {
    const char* allow[] = {"korvane://app/*", nullptr};
    WebKitUserScript* shim =
        webkit_user_script_new(bridge::kShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, shim);
    webkit_user_script_unref(shim);
  }
  // The context, the content manager and the automation flag can only be given at construction, so
  // the script has to be in the manager by now.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, "settings",
      settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  if (view == nullptr) return fail("the web view could not be created");

  auto win = std::make_unique<GtkWebWindow>(*this, o, view);
  GtkWebWindow* raw = win.get();
  // Registered before the first load, because the signal handlers and the scheme handler look the
  // window up by its view.
  windows[o.label] = std::move(win);
  const std::string label = o.label;
  const bool bridged = o.bridge;

  g_signal_connect(raw->widget(), "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
                     static_cast<GtkWebWindow*>(data)->noteState(ev->new_window_state);
                     // FALSE lets GTK's own handling of the event go on.
                     return FALSE;
                   }),
                   raw);

  if (label == identity::kMainLabel) {
    g_signal_connect(raw->widget(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* impl = static_cast<Impl*>(data);
                       // TRUE keeps the window open. Without a handler, or when it answers false,
                       // GTK goes on to destroy the window.
                       return impl->mainCloseHandler && impl->mainCloseHandler() ? TRUE : FALSE;
                     }),
                     this);
  }

  // Holds its own copy of the label, so the handler does not depend on the window's record. GLib
  // deletes it when the handler is disconnected.
  struct DestroyCtx {
    Impl* impl;
    std::string label;
  };
  g_signal_connect_data(
      raw->widget(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* c = static_cast<DestroyCtx*>(data);
        c->impl->windowDestroyed(c->label);
      }),
      new DestroyCtx{this, label},
      +[](gpointer data, GClosure*) { delete static_cast<DestroyCtx*>(data); },
      static_cast<GConnectFlags>(0));

  // window.close() from the page, or the driver closing the window: the main
  // window goes through its close rule like any other close request.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* w = static_cast<GtkWebWindow*>(data);
                     if (w->label() == identity::kMainLabel)
                       gtk_window_close(GTK_WINDOW(w->widget()));
                     else
                       gtk_widget_destroy(w->widget());
                   }),
                   raw);

  // A new page load starts a new generation: replies and events meant for
  // the previous page are dropped.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
                     // Later stages of the same load keep its number.
                     if (ev != WEBKIT_LOAD_STARTED) return;
                     auto* impl = static_cast<Impl*>(data);
                     if (GtkWebWindow* w = impl->byView(v)) {
                       // Numbers are shared by all windows and only grow: with the counter at 4,
                       // the next load in whichever window becomes 5. That lets deliver compare a
                       // page with the moment of an emit.
                       w->setGeneration(++impl->pageCounter);
                     }
                   }),
                   this);

  // Navigation: the app window stays inside its own origin; anything else
  // goes to the system's default handler. The portal browser shows only web pages.
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision,
                     WebKitPolicyDecisionType type, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        // Only navigations are judged here; FALSE leaves responses to WebKit's default.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        GtkWebWindow* w = impl->byView(v);
        const bool appWindow = w && w->bridged();
        // Only a person's own click sends a link to the default handler.
        const bool userAction = webkit_navigation_action_get_navigation_type(action) ==
                                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                webkit_navigation_action_is_user_gesture(action);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          // Applies to bridged and portal windows alike: a link that wants a new window leaves for
          // the default handler or goes nowhere.
          webkit_policy_decision_ignore(decision);
          if (userAction && isOpenableExternally(uri) && impl->host)
            impl->host->opener().openUrl(uri);
          return TRUE;
        }
        if (appWindow) {
          // Blob URLs made by the app and the two blank documents are still the app's own content,
          // so they may load inside the window.
          if (isAppUri(uri) || startsWith(uri, "blob:korvane://app/") || uri == "about:blank" ||
              uri == "about:srcdoc")
            return FALSE;
          webkit_policy_decision_ignore(decision);
          if (userAction && isOpenableExternally(uri) && impl->host)
            impl->host->opener().openUrl(uri);
          return TRUE;
        }
        // Reached only by windows without the bridge. A mailto: link clicked there goes to the
        // desktop, and a custom scheme is dropped.
        if (startsWith(uri, "http://") || startsWith(uri, "https://") || uri == "about:blank")
          return FALSE;
        webkit_policy_decision_ignore(decision);
        if (userAction && isOpenableExternally(uri) && impl->host)
          impl->host->opener().openUrl(uri);
        return TRUE;
      }),
      this);

  // window.open() never creates a window of its own.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        auto* impl = static_cast<Impl*>(data);
        const std::string uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (isOpenableExternally(uri) && impl->host) impl->host->opener().openUrl(uri);
        // Null tells WebKit that no view was made, so window.open() gives the page nothing to
        // hold.
        return nullptr;
      }),
      this);

  (void)bridged;
  // Loading starts after the handlers are connected, so the very first page already gets its
  // generation and passes the navigation rules.
  webkit_web_view_load_uri(view, o.url.c_str());
  gtk_widget_show_all(raw->widget());
  gtk_window_present(GTK_WINDOW(raw->widget()));
  return raw;
}

void GtkShell::Impl::windowDestroyed(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // The GtkWindow is gone; free our record once the signal has returned.
  GtkWebWindow* dying = it->second.release();
  // The record was released from its unique_ptr first, so erasing the entry does not delete it
  // while handlers holding its pointer may still be on the stack.
  windows.erase(it);
  g_idle_add(
      +[](gpointer p) -> gboolean {
        delete static_cast<GtkWebWindow*>(p);
        return G_SOURCE_REMOVE;
      },
      dying);
  // Closing the last window ends the main loop. Passing the stored code keeps one set by an
  // earlier exit call.
  if (windows.empty() && running) self.exit(exitCode);
}

void GtkShell::Impl::handleScheme(WebKitURISchemeRequest* req) {
  const std::string uri = webkit_uri_scheme_request_get_uri(req);
  if (!isAppUri(uri)) {
    finishText(req, 404, "not found");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(req);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  GtkWebWindow* window = byView(view);
  // Only the app's own windows load the app; the portal browser gets nothing.
  if (window == nullptr || !window->bridged()) {
    finishText(req, 403, "forbidden");
    return;
  }
  // Tested before the files, so a bridge path with a bad name gets a bridge error and is not
  // looked up as an asset.
  if (path.rfind(bridge::kBridgePrefix, 0) == 0) {
    handleBridge(req, *window, bridge::commandFromPath(path));
    return;
  }
  // Bundle paths have no leading slash: "/assets/app.js" becomes "assets/app.js", and "/" becomes
  // the entry page.
  std::string rel = path.empty() || path == "/" ? identity::kFrontendEntry : path.substr(1);
  auto asset = assets.load(rel);
  if (!asset.ok()) {
    finishText(req, 404, "not found");
    return;
  }
  auto body = asset.value().body;
  // Shares the cached body with the engine without copying; the holder is deleted when the engine
  // drops the bytes.
  auto* holder = new std::shared_ptr<const Bytes>(body);
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      +[](gpointer p) { delete static_cast<std::shared_ptr<const Bytes>*>(p); }, holder);
  finishWithBytes(req, 200, asset.value().mime, bytes, true);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::handleBridge(WebKitURISchemeRequest* req, GtkWebWindow& window,
                                  const std::string& cmd) {
  if (dispatcher == nullptr || host == nullptr) {
    finishText(req, 503, "the host is starting");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // A CORS preflight is an OPTIONS request, so it ends here and the real call is not sent.
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    finishText(req, 405, "bridge calls are POST requests");
    return;
  }
  // Who is calling. The web engine sets Origin on cross-origin requests and a
  // page cannot forge or remove it; the bridge's content types are not
  // CORS-safelisted, so a cross-origin call would need a preflight, which is
  // refused below; and the calling view must be showing the app itself.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Comes without parameters such as a charset, so the exact comparison below works.
  const char* ctype = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  const char* viewUri = webkit_web_view_get_uri(webkit_uri_scheme_request_get_web_view(req));
  // A missing Origin header is accepted; one that is present must match the app's origin exactly.
  const bool sameOrigin = origin == nullptr || std::strcmp(origin, identity::kAppOrigin) == 0;
  const bool bridgeType = ctype != nullptr && (std::strcmp(ctype, bridge::kJsonType) == 0 ||
                                               std::strcmp(ctype, bridge::kFrameType) == 0);
  if (!sameOrigin || !bridgeType || viewUri == nullptr || !isAppUri(viewUri)) {
    finishText(req, 403, "bridge calls are accepted from the app's own pages only");
    return;
  }
  // commandFromPath returned empty for a name outside its rules. The page's script throws the text
  // of a reply that is not 200, so the caller sees this message.
  if (cmd.empty()) {
    finishText(req, 500, "invalid command name");
    return;
  }
  GPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(req));
  auto decoded = bridge::decodeRequest(ctype, readAll(stream.get()));
  if (!decoded.ok()) {
    finishText(req, 500, decoded.error());
    return;
  }

  // The answer may come after this handler has returned, so the request needs a reference of its
  // own. Both ways through the callback release it.
  g_object_ref(req);
  // The label and the generation are kept instead of the window's address, because the window may
  // be gone when the result arrives.
  const std::string label = window.label();
  const std::uint64_t generation = window.generation();
  // The callback reads the window map and finishes a WebKit request, so it has to run on the main
  // loop, and just once because it drops the reference.
  dispatcher->invoke(
      cmd, std::move(decoded.value().args), std::move(decoded.value().bytes), *host, label,
      [this, req, label, generation](CommandResult result) {
        auto it = windows.find(label);
        // A call made by page 7 whose window has since loaded page 8 is finished as cancelled, so
        // the new page does not get the old page's result. Finding the label alone would not be
        // enough.
        if (it == windows.end() || it->second->generation() != generation) {
          GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "page reloaded");
          webkit_uri_scheme_request_finish_error(req, err);
          g_error_free(err);
          g_object_unref(req);
          return;
        }
        finishReply(req,
                    std::make_shared<bridge::EncodedReply>(bridge::encodeReply(std::move(result))));
        g_object_unref(req);
      });
}

void GtkShell::Impl::deliver(std::uint64_t upTo, const std::string& script) {
  for (auto& [label, w] : windows) {
    // An event emitted when the counter stood at 5 reaches a page of generation 3 but skips one
    // that became 6 before the script ran.
    if (!w->bridged() || w->generation() > upTo) continue;
    webkit_web_view_evaluate_javascript(w->view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------

namespace {

// Used by a normal start and by the automation driver, so both get the same window.
WindowOptions mainWindowOptions() {
  WindowOptions o;
  o.label = identity::kMainLabel;
  o.title = identity::kProductName;
  o.url = std::string(identity::kAppOrigin) + "/" + identity::kFrontendEntry;
  o.innerSize = {identity::kMainWidth, identity::kMainHeight};
  o.minInnerSize = {identity::kMainMinWidth, identity::kMainMinHeight};
  o.bridge = true;
  return o;
}

}  // namespace

// The driver asks for a browsing context: that is our main window, created
// under automation control.
WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // There is one main window; a driver asking for another gets null, which means no view.
  if (impl->windows.count(identity::kMainLabel)) return nullptr;
  auto made = impl->makeWindow(mainWindowOptions(), true);
  return made.ok() ? made.value()->view() : nullptr;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, 0, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected for each session. The view itself is made only when the driver asks for it, which is
  // why start() creates none in automation mode.
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), data);
}

GtkShell::GtkShell(ShellOptions options, AssetStore& assets)
    : impl_(std::make_unique<Impl>(*this, std::move(options), assets)) {
  // Website data and cache live below the application's data folder, apart from those of other
  // WebKit programs.
  const std::string base = impl_->options.dataDir + "/webview";
  GPtr<WebKitWebsiteDataManager> dataManager(
      webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(),
                                      "base-cache-directory", (base + "/cache").c_str(), nullptr));
  impl_->context = webkit_web_context_new_with_website_data_manager(dataManager.get());
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  // Makes the engine treat the app's pages as a secure context, as it does for https. The next
  // call lets CORS rules apply to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, identity::kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, identity::kAppScheme);
  // Impl is passed as a plain pointer, so it must exist for as long as the context can deliver
  // requests.
  webkit_web_context_register_uri_scheme(
      impl_->context, identity::kAppScheme,
      +[](WebKitURISchemeRequest* req, gpointer data) {
        static_cast<Impl*>(data)->handleScheme(req);
      },
      impl_.get(), nullptr);

  impl_->settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(impl_->settings, impl_->options.devtools);
  // Only the variable's presence counts, not its value.
  webkit_settings_set_enable_write_console_messages_to_stdout(
      impl_->settings, g_getenv("KORVANE_CONSOLE") != nullptr);
  // Software compositing: no GPU process state to keep, and the same path on
  // every school machine and under Xvfb.
  webkit_settings_set_hardware_acceleration_policy(impl_->settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(impl_->settings, FALSE);
  // Scripts cannot open windows without a user's action; the "create" handler covers the remaining
  // attempts.
  webkit_settings_set_javascript_can_open_windows_automatically(impl_->settings, FALSE);

  if (impl_->options.automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(onAutomationStarted),
                     impl_.get());
  }
}

GtkShell::~GtkShell() {
  for (auto& [label, w] : impl_->windows) {
    g_signal_handlers_disconnect_matched(w->widget(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         impl_.get());
  }
  if (impl_->settings) g_object_unref(impl_->settings);
}

void GtkShell::attach(Dispatcher& dispatcher, HostContext& host) {
  // Both are borrowed and must outlive the use of the shell.
  impl_->dispatcher = &dispatcher;
  impl_->host = &host;
}

void GtkShell::setMainCloseHandler(std::function<bool()> handler) {
  impl_->mainCloseHandler = std::move(handler);
}

void GtkShell::start() {
  if (impl_->options.automation) return;  // the driver asks for the window
  auto made = impl_->makeWindow(mainWindowOptions(), false);
  // A failure is only logged; the caller learns of it by looking the window up.
  if (!made.ok()) std::fprintf(stderr, "[shell] %s\n", made.error().c_str());
}

int GtkShell::run() {
  impl_->running = true;
  // Blocks until exit() has quit the loop, or the last window has been destroyed, which calls
  // exit() too.
  gtk_main();
  impl_->running = false;
  return impl_->exitCode;
}

Window* GtkShell::window(const std::string& label) {
  // The pointer stays owned by the map and dies with the window, so callers should look it up
  // again rather than keep it.
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

Result<Window*> GtkShell::createWindow(const WindowOptions& options) {
  auto made = impl_->makeWindow(options, false);
  if (!made.ok()) return fail(made.error());
  return static_cast<Window*>(made.value());
}

std::vector<std::string> GtkShell::windowLabels() const {
  std::vector<std::string> out;
  // The map is ordered, so the labels come out sorted.
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

std::vector<MonitorInfo> GtkShell::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    // Measured in application pixels, not device pixels: a 3840-pixel-wide screen at scale 2
    // reports 1920.
    gdk_monitor_get_geometry(m, &g);
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    // Numbered from one when the model is unknown: index 0 becomes "monitor 1".
    info.name = model ? model : ("monitor " + std::to_string(i + 1));
    info.position = {g.x, g.y};
    info.size = {g.width, g.height};
    info.scaleFactor = gdk_monitor_get_scale_factor(m);
    out.push_back(info);
  }
  return out;
}

std::optional<Position> GtkShell::cursorPosition() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Also covers a session without a display or a seat, since each step above passes null on.
  if (!pointer) return std::nullopt;
  Position p;
  gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

void GtkShell::postToMain(std::function<void()> fn) {
  // The function moves to the heap because the source outlives this call; the source's destroy
  // callback deletes it, whether or not it has run.
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  // Idle sources normally have a lower priority; the default one keeps posted work from waiting
  // behind a stream of other events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Makes the function run once.
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  // The null context is GLib's default one, which the GTK main loop serves. Attaching may be done
  // from another thread; the function then runs on the loop's thread.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  // Read now and not when the script runs, so that a page which starts loading in between is left
  // out.
  const std::uint64_t upTo = impl_->pageCounter.load();
  // The leading test makes the script do nothing in a document without the bridge, such as
  // about:blank. Dumping the event name as JSON quotes and escapes it for use as a JavaScript
  // literal.
  std::string script = "window.__KORVANE_INTERNALS__&&window.__KORVANE_INTERNALS__.__deliver(" +
                       Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  Impl* impl = impl_.get();
  // Impl is captured as a plain pointer, so it must still exist when the loop runs this.
  postToMain([impl, upTo, script = std::move(script)] { impl->deliver(upTo, script); });
}

void GtkShell::exit(int code) {
  // Stored before the quit is posted, so run() finds it when the loop ends.
  impl_->exitCode = code;
  postToMain([] {
    // Quitting with no loop running is an error in GTK. Because the quit is posted, an exit asked
    // before run() takes effect as soon as the loop starts.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace korvane::shell::gtk
