// The background notification poller: while a session is registered it asks
// the portal for the user's notification list, toasts what is new, tells the
// UI to refresh, and ends the session on both sides when the portal reports
// the account revoked. Runs on the host's asynchronous runtime for the life
// of the process; the wait between cycles is a timer, so no runtime thread is
// held while it waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace korvane {
class HostContext;
}

namespace korvane::notify {

inline constexpr std::chrono::milliseconds kPollWait{45'000};

// How a poll cycle ended.
enum class CycleEnd {
  Idle,  // an exam is active, or no session is registered
  NoSession,
  Foreground,          // the UI is in use and polls for itself
  MissingCredentials,  // blank URL or token
  RequestFailed,       // no client, transport error, time-out, unreadable body
  Revoked,
  IgnoredStatus,  // any other non-2xx reply
  BadList,
  Primed,  // first list of a session: recorded, nothing shown
  NothingNew,
  Toasted,
};

// One poll cycle. A forced cycle (the tray's "Check for Notifications Now")
// skips the foreground rule.
CycleEnd runPollCycle(HostContext& host, bool forced);

class Poller {
 public:
  // `wait`: the pause between the end of one cycle and the start of the next.
  explicit Poller(HostContext& host, std::chrono::milliseconds wait = kPollWait);
  // Stops the timer; a cycle in flight ends on its own.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts the wait-and-poll loop. The session's wake-up signal ends a wait at
  // once; a signal given while no wait is running ends the next one at once.
  void start();
  // Runs one forced cycle as a task of its own; returns at once. `done`, when
  // given, is told how the cycle ended (on the runtime).
  void pollNow(std::function<void(CycleEnd)> done = {});
  // Stops the loop: no cycle starts after this. Call before the runtime is joined.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvane::notify
