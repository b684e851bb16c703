// Desktop notifications on Linux through libnotify (the freedesktop
// notification service over the D-Bus session bus).
//
// libnotify's calls are synchronous D-Bus calls that can wait up to the bus
// time-out when the service is missing or stalled, so every call runs on one
// worker thread of this object: show() only queues and returns at once. A
// missing service or session bus is not an error; it is logged once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "shell/shell.h"

namespace korvane::notify {

class LibnotifyNotifier : public shell::Notifier {
 public:
  explicit LibnotifyNotifier(std::string appName = "Varnel Korvane",
                             std::chrono::milliseconds shutdownWait = std::chrono::seconds(1));
  // Waits at most `shutdownWait` for a call in flight; a stalled call is left
  // to end on its own.
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  void show(const std::string& title, const std::string& body) override;

  // Waits until every queued toast has been handed to the service (or failed).
  // False when `timeout` passed first.
  bool drain(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::chrono::milliseconds shutdownWait_;
};

}  // namespace korvane::notify
