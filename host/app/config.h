// Deployment settings and per-user folders.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct Settings {
  std::string portalBaseUrl;
  std::string examServiceBaseUrl;
  std::string legacyPortalDomain;
  std::string currentPortalDomain;

  [[nodiscard]] nlohmann::json toJson() const;
};

// Looks up an environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup processEnv();

struct CommandLine {
  bool automation = false;
  bool help = false;
  std::optional<std::string> portalBaseUrl;
  std::optional<std::string> examServiceBaseUrl;
  std::optional<std::string> legacyPortalDomain;
  std::optional<std::string> currentPortalDomain;
  std::vector<std::string> unknown;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

Settings builtInSettings();

// Layers, weakest first: built-in defaults, config.json text (may be empty or
// malformed; a bad file is reported through `warning` and ignored), the
// environment (KORVANE_PORTAL_BASE_URL, KORVANE_EXAM_SERVICE_BASE_URL,
// KORVANE_LEGACY_PORTAL_DOMAIN, KORVANE_CURRENT_PORTAL_DOMAIN), then flags.
Settings resolveSettings(const Settings& defaults, const std::string& configJson,
                         const EnvLookup& env, const CommandLine& flags, std::string* warning);

// $HOME when it is an absolute path, else the account's home folder.
std::filesystem::path homeFolder(const EnvLookup& env);
// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.
std::filesystem::path dataFolder(const EnvLookup& env);
// $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>.
std::filesystem::path configFolder(const EnvLookup& env);

}  // namespace korvane
