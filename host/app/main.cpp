// Varnel Korvane desktop host: start-up and the main loop.
#include "app/close_rule.h"
#include "app/config.h"
#include "app/host_context.h"
#include "app/identity.h"
#include "app/log.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "facilities/diagnostic_commands.h"
#include "notify/libnotify_notifier.h"
#include "notify/poller.h"
#include "notify/tray_menu.h"
#include "shell/assets.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/gio_opener.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <glib-unix.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

struct StartupContext {
  CommandLine flags;
  Settings settings;
  std::filesystem::path dataDir;
  std::string warning;
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

StartupContext buildContext(const std::vector<std::string>& args) {
  StartupContext ctx;
  auto env = processEnv();
  ctx.flags = parseCommandLine(args);
  const auto configText = readFile(configFolder(env) / "config.json");
  ctx.settings = resolveSettings(builtInSettings(), configText, env, ctx.flags, &ctx.warning);
  ctx.dataDir = dataFolder(env);
  return ctx;
}

// The application context is built on its own thread with an 8 MiB stack;
// the main thread waits for it and takes over the result.
StartupContext buildContextOnLargeStack(const std::vector<std::string>& args) {
  struct Job {
    const std::vector<std::string>* args;
    StartupContext result;
  } job{&args, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(
          &thread, &attr,
          +[](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->result = buildContext(*j->args);
            return nullptr;
          },
          &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return job.result;
}

constexpr const char* kUsage =
    "Usage: korvane [options]\n"
    "  --portal-base-url URL        portal base URL\n"
    "  --exam-service-base-url URL  exam service base URL\n"
    "  --legacy-portal-domain NAME  legacy portal domain\n"
    "  --current-portal-domain NAME current portal domain\n"
    "  --automation                 allow WebKitWebDriver to drive the application\n";

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  using namespace korvane;
  const auto mainStartedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  std::vector<std::string> args(argv + 1, argv + argc);
  StartupContext ctx = buildContextOnLargeStack(args);
  if (ctx.flags.help) {
    std::cout << kUsage;
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(ctx.dataDir, ec);
  log::Options logOptions;
  logOptions.folder = ec ? std::filesystem::path() : ctx.dataDir;
  log::configure(logOptions);
  if (ec) log::warn("start", "data folder unavailable: " + ec.message());
  if (!ctx.warning.empty()) log::warn("config", ctx.warning);
  for (const auto& a : ctx.flags.unknown) log::warn("start", "ignoring unknown argument " + a);

  // Secrets never go on a command line; these are deployment settings only.
  log::info("start", std::string(identity::kProductName) + " " + identity::kVersion + " portal " +
                         ctx.settings.portalBaseUrl + " exam service " +
                         ctx.settings.examServiceBaseUrl);

  if (!gtk_init_check(&argc, &argv)) {
    log::error("start", "no display available");
    std::fputs("error while running Varnel Korvane application\n", stderr);
    return 1;
  }
  g_set_application_name(identity::kProductName);
  g_set_prgname(identity::kIdentifier);

  AssetStore assets(embeddedAssetBundle());
  shell::gtk::ShellOptions shellOptions;
  shellOptions.dataDir = ctx.dataDir.string();
  shellOptions.automation = ctx.flags.automation;
  shellOptions.devtools = std::getenv("KORVANE_DEVTOOLS") != nullptr;
  shell::gtk::GtkShell shell(shellOptions, assets);
  notify::LibnotifyNotifier notifier;
  shell::gtk::GioOpener opener;

  // Runtime commands block their thread while they wait on the network: an
  // update download holds one for minutes and a poll cycle one for up to 15 s,
  // so the page's own requests get enough threads beside them.
  constexpr std::size_t kRuntimeThreads = 8;
  HostContext host(ctx.settings, ctx.dataDir, processEnv(), shell, notifier, opener,
                   kRuntimeThreads);
  Dispatcher dispatcher;
  registerAllCommands(dispatcher);
  if (ctx.flags.automation) registerDiagnosticCommands(dispatcher, mainStartedAtMs);
  shell.attach(dispatcher, host);
  shell.setMainCloseHandler([&host] { return handleMainCloseRequest(host); });

  // The set-up routine: the tray icon with its menu, then the poller.
  notify::Poller poller(host);
  auto trayOptions = notify::trayOptions();
  trayOptions.iconPath = shell::gtk::installApplicationIcon(assets, ctx.dataDir / "icons");
  auto tray = shell::gtk::createTray(trayOptions, notify::trayHandlers(host, poller));
  host.setTrayShownProbe([&tray] { return tray->shown(); });
  poller.start();

  // A polite stop (session end, system shutdown) closes the databases cleanly.
  struct Stopper {
    HostContext* host;
    shell::gtk::GtkShell* shell;
  } stopper{&host, &shell};
  auto onSignal = +[](gpointer p) -> gboolean {
    auto* st = static_cast<Stopper*>(p);
    st->host->flags().quit.store(true);
    st->shell->exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, onSignal, &stopper);
  g_unix_signal_add(SIGINT, onSignal, &stopper);

  shell.start();
  const int code = shell.run();
  host.flags().quit.store(true);  // transfers still running give up
  poller.stop();
  // Commands still running may need the main loop: keep serving it until the
  // runtime has finished them.
  std::atomic<bool> stopped{false};
  std::thread drain([&] {
    host.shutdown();
    stopped = true;
    g_main_context_wakeup(nullptr);
  });
  while (!stopped) g_main_context_iteration(nullptr, TRUE);
  drain.join();
  log::info("exit", "exit code " + std::to_string(code));
  return code;
}
