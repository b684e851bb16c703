/*
 * Builds the services that commands share and takes them down in order: first both thread pools
 * finish their work, then the databases close.
 */
#include "app/host_context.h"

#include "facilities/sql.h"

namespace korvane {

// Initialisers read the members dataDir_ and flags_, so both must stay declared before the objects
// built from them.
HostContext::HostContext(Settings settings, std::filesystem::path dataDir, EnvLookup env,
                         shell::Shell& shell, shell::Notifier& notifier, shell::Opener& opener,
                         std::size_t runtimeThreads)
    : settings_(std::move(settings)),
      dataDir_(std::move(dataDir)),
      env_(std::move(env)),
      shell_(shell),
      notifier_(notifier),
      opener_(opener),
      runtime_(std::make_unique<asio::thread_pool>(runtimeThreads)),
      databaseRuntime_(std::make_unique<asio::thread_pool>(1)),
      sql_(std::make_unique<SqlFacility>(dataDir_)),
      notificationSessions_(std::make_unique<notify::NotificationSessions>(flags_.sessionActive)) {}

HostContext::~HostContext() { shutdown(); }

void HostContext::shutdown() {
  // Queued commands (a write the page just sent) still run to the end.
  if (runtime_) runtime_->join();
  if (databaseRuntime_) databaseRuntime_->join();
  // Closing waits for both joins, so no pool task loses its database midway.
  if (sql_) sql_->closeAll();
}

}  // namespace korvane
