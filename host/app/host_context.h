// What the commands and facilities share for the life of the process.
#pragma once

#include "app/config.h"
#include "app/host_state.h"
#include "notify/notification_session.h"
#include "shell/shell.h"

#include <asio/thread_pool.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>

namespace korvane {

class Dispatcher;
class SqlFacility;

class HostContext {
 public:
  HostContext(Settings settings, std::filesystem::path dataDir, EnvLookup env, shell::Shell& shell,
              shell::Notifier& notifier, shell::Opener& opener, std::size_t runtimeThreads = 4);
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  const Settings& settings() const { return settings_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  const EnvLookup& env() const { return env_; }
  HostFlags& flags() { return flags_; }
  shell::Shell& shell() { return shell_; }
  shell::Notifier& notifier() { return notifier_; }
  shell::Opener& opener() { return opener_; }
  asio::thread_pool& runtime() { return *runtime_; }
  // One thread: database commands run there in arrival order.
  asio::thread_pool& databaseRuntime() { return *databaseRuntime_; }
  SqlFacility& sql() { return *sql_; }
  // The one notification session of the background poller.
  notify::NotificationSessions& notificationSessions() { return *notificationSessions_; }

  // Whether the tray icon can be seen (a status-notifier host or a system
  // tray shows it). Asked on the main loop by the close rule; a host without
  // a tray backend of its own counts it as shown.
  void setTrayShownProbe(std::function<bool()> probe) { trayShown_ = std::move(probe); }
  bool trayShown() const { return trayShown_ ? trayShown_() : true; }

  // Runs `fn` on the main loop and waits for it. Must not be called from the
  // main loop itself.
  template <typename F>
  auto onMain(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    shell_.postToMain([shared] { (*shared)(); });
    return future.get();
  }

  // Waits for the runtime's queued and running commands to end. Commands may
  // still need the main loop (onMain), so keep it running meanwhile.
  void shutdown();

 private:
  Settings settings_;
  std::filesystem::path dataDir_;
  EnvLookup env_;
  HostFlags flags_;
  shell::Shell& shell_;
  shell::Notifier& notifier_;
  shell::Opener& opener_;
  std::unique_ptr<asio::thread_pool> runtime_;
  std::unique_ptr<asio::thread_pool> databaseRuntime_;
  std::unique_ptr<SqlFacility> sql_;
  std::unique_ptr<notify::NotificationSessions> notificationSessions_;
  std::function<bool()> trayShown_;
};

}  // namespace korvane
