#include "notify/poller.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "app/host_context.h"
#include "app/identity.h"
#include "app/log.h"
#include "facilities/http.h"
#include "notify/notification_session.h"
#include "notify/poll_rules.h"
#include "notify/toast.h"

namespace korvane::notify {

CycleEnd runPollCycle(HostContext& host, bool forced) {
  auto& flags = host.flags();
  if (flags.examActive.load() || !flags.sessionActive.load()) return CycleEnd::Idle;

  if (!forced) {
    auto state = host.onMain([&host]() -> std::optional<shell::WindowState> {
      shell::Window* main = host.shell().window(identity::kMainLabel);
      if (main == nullptr) return std::nullopt;
      return main->state();
    });
    if (state && inForeground(*state)) return CycleEnd::Foreground;
  }

  auto session = host.notificationSessions().copy();
  if (!session) return CycleEnd::NoSession;
  const std::string url = trimId(session->notificationsUrl);
  const std::string token = trimId(session->token);
  if (url.empty() || token.empty()) return CycleEnd::MissingCredentials;
  if (!httpClientAvailable()) return CycleEnd::RequestFailed;

  HttpRequest request;
  request.method = "GET";
  request.url = session->notificationsUrl;
  request.headers = {{"Authorization", "Bearer " + session->token},
                     {"Accept", "application/json"},
                     {"User-Agent", kPollUserAgent}};
  request.connectTimeoutMs = kPollTimeoutMs;
  request.timeoutMs = kPollTimeoutMs;
  // The bearer token goes only where the UI's own requests may go.
  request.scope = HttpScope::Facility;
  request.abandon = &flags.quit;
  auto sent = httpSend(request);
  if (!sent) {
    log::debug("notify", "poll failed: " + sent.error());
    return CycleEnd::RequestFailed;
  }
  const HttpResponse& response = sent.value();
  auto text = responseText(response.body, response.headers);
  if (!text) return CycleEnd::RequestFailed;

  if (response.status == 401 || response.status == 403) {
    auto revoked = revocationFrom(response.status, *text);
    if (!revoked) return CycleEnd::IgnoredStatus;
    // A sign-out or another sign-in while the request ran: the reply is about
    // a session that is already gone.
    if (!host.notificationSessions().discardIfCurrent(session->generation))
      return CycleEnd::NoSession;
    log::info("notify", "portal revoked the session: " + revoked->code);
    host.shell().emit(kRevokedEvent, Json{{"code", revoked->code}, {"message", revoked->message}});
    showToast(host, kRevocationToastTitle, revoked->message);
    return CycleEnd::Revoked;
  }
  if (response.status < 200 || response.status > 299) return CycleEnd::IgnoredStatus;

  auto list = readNotificationList(*text, session->seenIds);
  if (!list) return CycleEnd::BadList;

  if (!session->primed) {
    host.notificationSessions().primeIfCurrent(session->generation, list->allIds);
    return CycleEnd::Primed;
  }
  if (list->fresh.empty()) return CycleEnd::NothingNew;
  for (const auto& toast : toastsFor(list->fresh)) showToast(host, toast.title, toast.body);
  std::vector<std::string> ids;
  ids.reserve(list->fresh.size());
  for (const auto& item : list->fresh) ids.push_back(item.id);
  host.notificationSessions().addSeenIfCurrent(session->generation, ids);
  host.shell().emit(kRefreshEvent, Json(nullptr));
  return CycleEnd::Toasted;
}

namespace {

// A cycle never takes the runtime down: whatever goes wrong ends that cycle.
CycleEnd guardedCycle(HostContext& host, bool forced) {
  try {
    return runPollCycle(host, forced);
  } catch (const std::exception& e) {
    log::warn("notify", std::string("poll cycle failed: ") + e.what());
  } catch (...) {
    log::warn("notify", "poll cycle failed");
  }
  return CycleEnd::RequestFailed;
}

}  // namespace

// Everything below runs on the strand, one handler at a time.
struct Poller::State {
  State(HostContext& h, std::chrono::milliseconds w)
      : host(h), wait(w), strand(asio::make_strand(h.runtime())), timer(strand) {}

  HostContext& host;
  std::chrono::milliseconds wait;
  asio::strand<asio::thread_pool::executor_type> strand;
  asio::steady_timer timer;
  bool waiting = false;
  bool woken = false;                // a wake-up that arrived while no wait was running
  std::atomic<bool> stopped{false};  // read by forced cycles off the strand

  static void arm(const std::shared_ptr<State>& self) {
    if (self->stopped) return;
    if (self->woken) {
      self->woken = false;
      asio::post(self->strand, [self] { cycle(self); });
      return;
    }
    self->waiting = true;
    self->timer.expires_after(self->wait);
    self->timer.async_wait([self](const std::error_code&) {
      self->waiting = false;
      cycle(self);
    });
  }

  static void cycle(const std::shared_ptr<State>& self) {
    if (self->stopped) return;
    guardedCycle(self->host, false);
    arm(self);
  }

  static void wake(const std::shared_ptr<State>& self) {
    if (self->stopped) return;
    if (self->waiting)
      self->timer.cancel();  // the wait's handler runs the cycle at once
    else
      self->woken = true;
  }
};

Poller::Poller(HostContext& host, std::chrono::milliseconds wait)
    : state_(std::make_shared<State>(host, wait)) {}

Poller::~Poller() { stop(); }

void Poller::start() {
  std::weak_ptr<State> weak = state_;
  state_->host.notificationSessions().setWakeListener([weak] {
    if (auto self = weak.lock()) asio::post(self->strand, [self] { State::wake(self); });
  });
  asio::post(state_->strand, [self = state_] { State::arm(self); });
}

void Poller::pollNow(std::function<void(CycleEnd)> done) {
  asio::post(state_->host.runtime(), [self = state_, done = std::move(done)] {
    if (self->stopped) return;
    const CycleEnd end = guardedCycle(self->host, true);
    if (done) done(end);
  });
}

void Poller::stop() {
  state_->host.notificationSessions().setWakeListener({});
  state_->stopped = true;
  asio::post(state_->strand, [self = state_] { self->timer.cancel(); });
}

}  // namespace korvane::notify
