/*
 * Works out the deployment settings and the per-user data and config folders. Settings start from
 * the built-in values and are overwritten layer by layer, so a later source wins for each field
 * separately. The environment is read through a lookup function passed in by the caller, and
 * command-line flags are parsed beforehand into optional values that record whether a flag was
 * given.
 */
#include "app/config.h"

#include "app/build_settings.h"
#include "app/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korvane {

nlohmann::json Settings::toJson() const {
  return {{"portalBaseUrl", portalBaseUrl},
          {"examServiceBaseUrl", examServiceBaseUrl},
          {"legacyPortalDomain", legacyPortalDomain},
          {"currentPortalDomain", currentPortalDomain}};
}

EnvLookup processEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A variable that is set but empty comes back as an empty string, distinct from one that is
    // unset; callers decide what empty means.
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

Settings builtInSettings() {
  return {KORVANE_DEFAULT_PORTAL_BASE_URL, KORVANE_DEFAULT_EXAM_SERVICE_BASE_URL,
          KORVANE_DEFAULT_LEGACY_PORTAL_DOMAIN, KORVANE_DEFAULT_CURRENT_PORTAL_DOMAIN};
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  // Accepts both "--flag value" and "--flag=value". The first form advances the caller's index so
  // that the value is not read again as an argument of its own.
  auto takeValue = [&](std::size_t& i, const std::string& arg, const std::string& flag,
                       std::optional<std::string>& into) {
    // A flag in last place has no value to take, so it falls through and ends up in the unknown
    // list.
    if (arg == flag && i + 1 < args.size()) {
      into = args[++i];
      return true;
    }
    if (arg.rfind(flag + "=", 0) == 0) {
      into = arg.substr(flag.size() + 1);
      return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--automation") {
      out.automation = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (takeValue(i, a, "--portal-base-url", out.portalBaseUrl) ||
               takeValue(i, a, "--exam-service-base-url", out.examServiceBaseUrl) ||
               takeValue(i, a, "--legacy-portal-domain", out.legacyPortalDomain) ||
               takeValue(i, a, "--current-portal-domain", out.currentPortalDomain)) {
    } else {
      out.unknown.push_back(a);
    }
  }
  return out;
}

Settings resolveSettings(const Settings& defaults, const std::string& configJson,
                         const EnvLookup& env, const CommandLine& flags, std::string* warning) {
  Settings s = defaults;
  if (!configJson.empty()) {
    // With exceptions turned off, malformed text yields a discarded value, so a damaged file
    // leaves the defaults in place.
    auto parsed = nlohmann::json::parse(configJson, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      if (warning) *warning = "config.json is not a JSON object; using defaults";
    } else {
      // A key that is missing or not a string keeps the earlier value, and the other keys still
      // apply. An empty string does replace it, unlike in the environment layer.
      auto take = [&](const char* key, std::string& into) {
        auto it = parsed.find(key);
        if (it != parsed.end() && it->is_string()) into = it->get<std::string>();
      };
      take("portalBaseUrl", s.portalBaseUrl);
      take("examServiceBaseUrl", s.examServiceBaseUrl);
      take("legacyPortalDomain", s.legacyPortalDomain);
      take("currentPortalDomain", s.currentPortalDomain);
    }
  }
  // An empty variable counts as unset, so it cannot blank out a value from a lower layer.
  auto fromEnv = [&](const char* name, std::string& into) {
    if (auto v = env(name); v && !v->empty()) into = *v;
  };
  fromEnv("KORVANE_PORTAL_BASE_URL", s.portalBaseUrl);
  fromEnv("KORVANE_EXAM_SERVICE_BASE_URL", s.examServiceBaseUrl);
  fromEnv("KORVANE_LEGACY_PORTAL_DOMAIN", s.legacyPortalDomain);
  fromEnv("KORVANE_CURRENT_PORTAL_DOMAIN", s.currentPortalDomain);
  // Only the presence of the flag counts: "--portal-base-url=" sets an empty address over all the
  // other layers.
  if (flags.portalBaseUrl) s.portalBaseUrl = *flags.portalBaseUrl;
  if (flags.examServiceBaseUrl) s.examServiceBaseUrl = *flags.examServiceBaseUrl;
  if (flags.legacyPortalDomain) s.legacyPortalDomain = *flags.legacyPortalDomain;
  if (flags.currentPortalDomain) s.currentPortalDomain = *flags.currentPortalDomain;
  return s;
}

std::filesystem::path homeFolder(const EnvLookup& env) {
  if (auto v = env("HOME"); v && !v->empty() && std::filesystem::path(*v).is_absolute()) return *v;
  // Started without HOME (a service, a kiosk session): the account's own home,
  // never a shared folder such as /tmp.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  // Reached when neither source names a home; the result is still an absolute path, so nothing
  // lands in the working directory.
  return std::filesystem::path("/nonexistent");
}

namespace {
// A relative path in the variable is ignored like an empty one, because it would make the folder
// depend on where the process was started.
std::filesystem::path xdgFolder(const EnvLookup& env, const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && std::filesystem::path(*v).is_absolute())
    return std::filesystem::path(*v) / identity::kIdentifier;
  return homeFolder(env) / fallback / identity::kIdentifier;
}
}  // namespace

std::filesystem::path dataFolder(const EnvLookup& env) {
  return xdgFolder(env, "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path configFolder(const EnvLookup& env) {
  return xdgFolder(env, "XDG_CONFIG_HOME", ".config");
}

}  // namespace korvane
