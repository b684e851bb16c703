/*
 * Checks where settings come from and which source wins: a flag over an environment variable, that
 * over the config file, and that over the built-in default. It also covers flag parsing and the
 * choice of data and config folders. The environment is passed in as a lookup function, so the
 * tests do not depend on the variables of the process that runs them.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <map>

namespace korvane {
namespace {

// The lookup holds its own copy of the map, so it can outlive the argument. An absent name gives
// nullopt, which stays distinct from a variable set to an empty string.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

const Settings kDefaults{"https://portal.example", "https://api.example", "old.example",
                         "new.example"};

TEST(Config, LayersFromWeakestToStrongest) {
  // The portal URL is set in the file, the environment and a flag, the legacy domain in the first
  // two, and the current domain in none, so each result shows which layer won.
  const std::string file = R"({"portalBaseUrl":"https://file.example","legacyPortalDomain":"f"})";
  auto flags = parseCommandLine({"--portal-base-url", "http://127.0.0.1:8787",
                                 "--exam-service-base-url=http://127.0.0.1:9000"});
  std::string warning;
  auto s = resolveSettings(kDefaults, file,
                           envOf({{"KORVANE_PORTAL_BASE_URL", "https://env.example"},
                                  {"KORVANE_LEGACY_PORTAL_DOMAIN", "e"}}),
                           flags, &warning);
  EXPECT_EQ(s.portalBaseUrl, "http://127.0.0.1:8787");       // flag beats env and file
  EXPECT_EQ(s.examServiceBaseUrl, "http://127.0.0.1:9000");  // flag, = form
  EXPECT_EQ(s.legacyPortalDomain, "e");                      // env beats file
  EXPECT_EQ(s.currentPortalDomain, "new.example");           // default
  EXPECT_TRUE(warning.empty());

  // The same file with no variables or flags above it, which proves that its value was readable
  // and merely overridden before.
  auto fileOnly = resolveSettings(kDefaults, file, envOf({}), parseCommandLine({}), &warning);
  EXPECT_EQ(fileOnly.portalBaseUrl, "https://file.example");
}

TEST(Config, BadConfigFileIsReportedAndIgnored) {
  std::string warning;
  auto s = resolveSettings(kDefaults, "{not json", envOf({}), parseCommandLine({}), &warning);
  EXPECT_EQ(s.portalBaseUrl, kDefaults.portalBaseUrl);
  EXPECT_FALSE(warning.empty());
}

TEST(Config, CommandLineFlags) {
  // The unknown flag stands between two known ones to show that parsing goes on past it.
  auto c = parseCommandLine({"--automation", "--bogus", "--help"});
  EXPECT_TRUE(c.automation);
  EXPECT_TRUE(c.help);
  EXPECT_EQ(c.unknown, std::vector<std::string>{"--bogus"});
}

TEST(Config, FoldersFollowXdgThenHome) {
  EXPECT_EQ(dataFolder(envOf({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
            "/x/data/com.varnelportal.korvane");
  EXPECT_EQ(dataFolder(envOf({{"HOME", "/home/u"}})),
            "/home/u/.local/share/com.varnelportal.korvane");
  // Without HOME, the account's home folder, never a shared folder.
  const auto noHome = dataFolder(envOf({}));
  // rfind with position 0 can match only at the start, so npos means that the path does not begin
  // with "/tmp".
  EXPECT_EQ(noHome.string().rfind("/tmp", 0), std::string::npos) << noHome;
  EXPECT_TRUE(noHome.is_absolute());
  // A relative XDG value is invalid and ignored.
  EXPECT_EQ(configFolder(envOf({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})),
            "/home/u/.config/com.varnelportal.korvane");
}

}  // namespace
}  // namespace korvane
