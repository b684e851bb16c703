// The installer updater: `download_and_install_update`, `pause_update_download`
// and `cancel_update_download`. One download runs at a time; it resumes a
// partial file across calls, retries with a pause between attempts, falls
// back to the system's curl, verifies size, format and SHA-256, and hands
// over to a hidden script that installs the package and restarts the
// program after this process has exited.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.h"
#include "updater/rules.h"

namespace korvane {

class Dispatcher;
class HostContext;

namespace updater {

inline constexpr const char* kProgressEvent = "korvane://update-progress";
inline constexpr const char* kUserAgent = "Varnel-Korvane-Updater/0.1.2";
inline constexpr const char* kInstallPrefixVariable = "KORVANE_INSTALL_PREFIX";
inline constexpr const char* kExecutableName = "korvane";

// The body of one "korvane://update-progress" event.
struct Progress {
  std::string stage;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint8_t percent = 0;
  std::uint64_t speedBytesPerSec = 0;
  std::uint64_t etaSeconds = 0;
  std::string message;
  [[nodiscard]] Json toJson() const;
};

// The updater's files, all in one folder.
struct UpdateFiles {
  std::filesystem::path partial;
  std::filesystem::path marker;  // the partial file's name with the extension "url"
  std::filesystem::path installer;
  std::filesystem::path script;
};
UpdateFiles updateFiles(PackageKind kind, const std::filesystem::path& folder);

// The folder of those files: on Windows the user's temporary folder; here a
// folder of this user's own under $TMPDIR (else /tmp), "varnel-korvane-" +
// the user id, mode 0700, so other accounts of a shared /tmp can neither
// plant nor swap the files that are run. Created when missing; refused when
// it is a link, someone else's, or open to others.
Result<std::filesystem::path> privateUpdateFolder(const std::optional<std::string>& tmpdir);

struct HandOverRequest {
  std::filesystem::path script;
  std::filesystem::path installer;
  std::filesystem::path prefix;
  std::filesystem::path target;
};

struct Options {
#ifdef _WIN32
  PackageKind kind = PackageKind::WindowsInstaller;
#else
  PackageKind kind = PackageKind::SelfExtractingShell;
#endif
  // The pause between failed attempts; the default sleeps (and wakes early
  // when the host quits).
  std::function<void(std::chrono::milliseconds)> pauseBetweenAttempts;
  long connectTimeoutMs = 20'000;
  long readTimeoutSeconds = 30;
  std::string curlProgram = "curl";  // found through the search path
  // The process the hand-over waits for; default this one.
  std::optional<long> processId;
  // The running program; default /proc/self/exe.
  std::optional<std::filesystem::path> runningExecutable;
  // Starts the written hand-over script without waiting; default /bin/sh
  // detached with this process's environment.
  std::function<Result<long>(const HandOverRequest&)> startHandOver;
  std::chrono::milliseconds exitDelay{850};
};

// Registers the three commands with the options' behaviour.
void registerUpdaterCommands(Dispatcher& dispatcher, Options options);

}  // namespace updater

void registerUpdaterCommands(Dispatcher& dispatcher);

}  // namespace korvane
