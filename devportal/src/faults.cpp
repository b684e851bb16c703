/*
 * Keeps one fault plan behind a mutex and turns it into a decision for a request path.
 * parseFaultPlan checks the JSON, set installs the plan, and decide and takeOmitAck consult it and
 * use parts of it up, so describe reports what is left and not what was sent. set and clear both
 * restart the generator, so the same paths in the same order draw the same errors.
 */
#include "faults.h"

namespace korvane::devportal {

Result<FaultPlan> parseFaultPlan(const Json& j) {
  if (!j.is_object()) return fail("Fault plan must be a JSON object.");
  FaultPlan p;
  for (const auto& [key, v] : j.items()) {
    // A known key with a wrong type or range falls through to the last branch, so an errorRate of
    // 1.5 is refused like an unknown key.
    if (key == "delayMs" && v.is_number_integer() && v.get<int>() >= 0) {
      p.delayMs = v.get<int>();
    } else if (key == "dropAfterBytes" && v.is_number_integer()) {
      p.dropAfterBytes = v.get<std::int64_t>();
    } else if (key == "errorRate" && v.is_number() && v.get<double>() >= 0 &&
               v.get<double>() <= 1) {
      p.errorRate = v.get<double>();
    } else if (key == "errorStatus" && v.is_number_integer() && v.get<int>() >= 500 &&
               v.get<int>() <= 599) {
      p.errorStatus = v.get<int>();
    } else if (key == "ignoreRange" && v.is_boolean()) {
      p.ignoreRange = v.get<bool>();
    } else if (key == "omitAckMutationId" && v.is_string()) {
      p.omitAckMutationId = v.get<std::string>();
    } else if (key == "pathPrefix" && v.is_string()) {
      p.pathPrefix = v.get<std::string>();
    } else if (key == "remaining" && v.is_number_integer()) {
      p.remaining = v.get<int>();
    } else if (key == "seed" && v.is_number_unsigned()) {
      // Handled by the caller.
    } else {
      return fail("Invalid fault setting: " + key);
    }
  }
  return p;
}

Json describeFaultPlan(const FaultPlan& p) {
  return {{"delayMs", p.delayMs},         {"dropAfterBytes", p.dropAfterBytes},
          {"errorRate", p.errorRate},     {"errorStatus", p.errorStatus},
          {"ignoreRange", p.ignoreRange}, {"omitAckMutationId", p.omitAckMutationId},
          {"pathPrefix", p.pathPrefix},   {"remaining", p.remaining}};
}

void Faults::set(const FaultPlan& plan, std::optional<std::uint32_t> seed) {
  std::lock_guard lock(mutex_);
  plan_ = plan;
  if (seed) seed_ = *seed;
  rng_.seed(seed_);
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  plan_ = FaultPlan{};
  rng_.seed(seed_);
}

FaultDecision Faults::decide(const std::string& path) {
  std::lock_guard lock(mutex_);
  FaultDecision d;
  // Only 0 means used up. The decrement below skips negative counts, so an unlimited plan never
  // arrives here.
  if (plan_.remaining == 0) return d;
  if (!plan_.pathPrefix.empty() && path.rfind(plan_.pathPrefix, 0) != 0) return d;
  bool any = false;
  if (plan_.delayMs > 0) {
    d.delayMs = plan_.delayMs;
    any = true;
  }
  if (plan_.dropAfterBytes >= 0) {
    d.dropAfterBytes = plan_.dropAfterBytes;
    any = true;
  }
  if (plan_.ignoreRange) {
    d.ignoreRange = true;
    any = true;
  }
  if (plan_.errorRate > 0) {
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    if (dist(rng_) < plan_.errorRate) d.failStatus = plan_.errorStatus;
    // Counts even when no error was drawn: errorRate 0.5 with remaining 4 covers four matching
    // requests, not four failures.
    any = true;
  }
  if (any && plan_.remaining > 0) --plan_.remaining;
  return d;
}

bool Faults::takeOmitAck(const std::string& mutationId) {
  std::lock_guard lock(mutex_);
  if (plan_.omitAckMutationId.empty() || plan_.omitAckMutationId != mutationId) return false;
  plan_.omitAckMutationId.clear();
  return true;
}

Json Faults::describe() {
  std::lock_guard lock(mutex_);
  Json j = describeFaultPlan(plan_);
  j["seed"] = seed_;
  return j;
}

}  // namespace korvane::devportal
