#include "notify/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "app/log.h"

namespace korvane::notify {

struct LibnotifyNotifier::State {
  std::string appName;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> queue;
  bool busy = false;  // a toast is being handed to the service
  bool stopping = false;
  bool finished = false;  // the worker has returned
  bool warned = false;
  bool warnedFull = false;
};

namespace {

constexpr std::size_t kMaxQueued = 16;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GMainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

void warnOnce(LibnotifyNotifier::State& state, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.warned) return;
    state.warned = true;
  }
  log::warn("notify", "Desktop notifications are unavailable: " + why);
}

void deliver(LibnotifyNotifier::State& state, const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init(state.appName.c_str())) {
    warnOnce(state, "the notification library could not start");
    return;
  }
  // Notification servers may read the body as markup; portal text is plain text.
  g_autofree gchar* plainBody = g_markup_escape_text(body.c_str(), -1);
  std::unique_ptr<NotifyNotification, GObjectUnref> note(
      notify_notification_new(title.c_str(), plainBody, nullptr));
  if (!note) {
    warnOnce(state, "a notification could not be created");
    return;
  }
  GError* raw = nullptr;
  if (!notify_notification_show(note.get(), &raw)) {
    std::unique_ptr<GError, GErrorFree> err(raw);
    warnOnce(state, err ? err->message : "unknown error");
  }
}

void run(const std::shared_ptr<LibnotifyNotifier::State>& state) {
  // libnotify's bus proxy delivers its signals to the context current when it
  // is made; keep them on this thread, away from the UI's main loop.
  std::unique_ptr<GMainContext, GMainContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  for (;;) {
    std::pair<std::string, std::string> item;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->busy = false;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) break;
      item = std::move(state->queue.front());
      state->queue.pop_front();
      state->busy = true;
    }
    deliver(*state, item.first, item.second);
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
  }
  if (notify_is_initted()) notify_uninit();
  g_main_context_pop_thread_default(context.get());
  std::lock_guard<std::mutex> lock(state->mutex);
  state->finished = true;
  state->cv.notify_all();
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string appName, std::chrono::milliseconds shutdownWait)
    : state_(std::make_shared<State>()), shutdownWait_(shutdownWait) {
  state_->appName = std::move(appName);
  worker_ = std::thread([state = state_] { run(state); });
}

LibnotifyNotifier::~LibnotifyNotifier() {
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->cv.notify_all();
    finished = state_->cv.wait_for(lock, shutdownWait_, [&] { return state_->finished; });
  }
  if (finished) {
    worker_.join();
  } else {
    // The worker holds its own reference to the state and ends by itself
    // once the stalled call returns.
    worker_.detach();
  }
}

void LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return;
    if (state_->queue.size() >= kMaxQueued) {
      dropped = !state_->warnedFull;
      state_->warnedFull = true;
    } else {
      state_->queue.emplace_back(title, body);
      state_->cv.notify_all();
    }
  }
  if (dropped) log::warn("notify", "The notification service is not answering; toasts are dropped");
}

bool LibnotifyNotifier::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace korvane::notify
