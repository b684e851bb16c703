// Every command of the bridge, in one table.
#pragma once

namespace korvane {

// A forward declaration is enough, since the registrars take the dispatcher by reference;
// includers do not pull in its header.
class Dispatcher;

void registerHostCommands(Dispatcher& dispatcher);          // commands/host_commands.cpp
void registerSqlCommands(Dispatcher& dispatcher);           // facilities/sql.cpp
// Also registers the remote size command, which therefore needs no entry of its own here.
void registerHttpCommands(Dispatcher& dispatcher);          // facilities/http.cpp
void registerOpenerCommands(Dispatcher& dispatcher);        // facilities/opener_commands.cpp
void registerWindowCommands(Dispatcher& dispatcher);        // facilities/window_commands.cpp
void registerAppCommands(Dispatcher& dispatcher);           // facilities/app_commands.cpp
void registerSecretCommands(Dispatcher& dispatcher);        // facilities/secrets.cpp
void registerUpdaterCommands(Dispatcher& dispatcher);       // updater/updater.cpp
void registerNotificationCommands(Dispatcher& dispatcher);  // notify/notification_commands.cpp

// A new registrar has to be declared above and called here, or its commands stay out of the
// bridge. The diagnostic commands are left out on purpose, as they are registered only under
// automation.
inline void registerAllCommands(Dispatcher& dispatcher) {
  registerSqlCommands(dispatcher);
  registerHttpCommands(dispatcher);
  registerSecretCommands(dispatcher);
  registerOpenerCommands(dispatcher);
  registerWindowCommands(dispatcher);
  registerAppCommands(dispatcher);
  registerHostCommands(dispatcher);
  registerUpdaterCommands(dispatcher);
  registerNotificationCommands(dispatcher);
}

}  // namespace korvane
