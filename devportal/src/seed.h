// The demo seed: a JSON file (seeds/<name>.json) with the schools, people and content the portal
// starts with. Its passwords are settings of the seed; they are hashed when loaded.
#pragma once

#include "common.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::devportal {

class Portal;
struct DemoAccount;

// A seed name ("demo") names <seed folder>/<name>.json; a path is used as given.
std::filesystem::path seedPath(const std::string& nameOrPath);
Result<Json> readSeed(const std::filesystem::path& file);

// Writes the seed into an empty store and queues its passwords for hashing.
Result<bool> loadSeed(Portal& portal, const Json& seed);
std::vector<DemoAccount> demoAccountsOf(const Json& seed);

}  // namespace korvane::devportal
