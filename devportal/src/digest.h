// The change digest: one short digest per section a role's workspace keeps warm, derived from
// the per-user and per-campus section versions that every write bumps, and an overall digest.
#pragma once

#include "common.h"

#include <string>
#include <vector>

namespace korvane::devportal {

class Store;
struct Principal;

// The section names the digest reports for a user (for a parent, one "perf:" + child id each).
std::vector<std::string> digestSections(Store& store, const Principal& user);

struct Digest {
  Json sections;  // name -> digest text
  std::string overall;
};

Digest computeDigest(Store& store, const Principal& user, const std::string& campusId);

}  // namespace korvane::devportal
