// Fault injection for the end-to-end suites: a delay, a connection dropped after N bytes, a rate
// of 5xx replies, file downloads that ignore Range, and one sync acknowledgement left out. Random
// choices come from a generator with a fixed seed, so a failing run can be repeated.
#pragma once

#include "common.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace korvane::devportal {

struct FaultPlan {
  int delayMs = 0;
  std::int64_t dropAfterBytes = -1;  // < 0: never drop
  double errorRate = 0.0;            // 0..1
  int errorStatus = 503;
  bool ignoreRange = false;  // stored files are sent whole (200) whatever the Range header asks
  std::string omitAckMutationId;  // applied, but its result is left out of the reply (once)
  std::string pathPrefix;         // only requests whose path starts with it; empty = all
  int remaining = -1;             // requests still affected; < 0 = until cleared
};

// What happens to one request.
struct FaultDecision {
  int delayMs = 0;
  std::int64_t dropAfterBytes = -1;
  int failStatus = 0;  // 0 = no failure
  bool ignoreRange = false;
};

// Reads a plan from the control API's JSON; unknown keys are refused.
Result<FaultPlan> parseFaultPlan(const Json& j);
Json describeFaultPlan(const FaultPlan& p);

class Faults {
 public:
  explicit Faults(std::uint32_t seed) : rng_(seed), seed_(seed) {}

  void set(const FaultPlan& plan, std::optional<std::uint32_t> seed);
  void clear();
  FaultDecision decide(const std::string& path);
  // True once for the planned mutation id.
  bool takeOmitAck(const std::string& mutationId);
  Json describe();

 private:
  std::mutex mutex_;
  FaultPlan plan_;
  std::mt19937 rng_;
  std::uint32_t seed_;
};

}  // namespace korvane::devportal
