/*
 * Small helpers for time, ids, text and JSON that the rest of the portal builds on. They keep no
 * state of their own, and the JSON readers answer a wrong type with a fallback instead of an
 * exception.
 */
#include "common.h"

#include "crypto.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

namespace korvane::devportal {

Json errorEnvelope(const ApiError& e) {
  // The same text goes under both keys, so a client may read either one.
  Json j = {{"error", e.message}, {"message", e.message}};
  if (!e.code.empty()) j["code"] = e.code;
  return j;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 1700000000123 gives "2023-11-14T22:13:20.123Z": whole seconds go through strftime and the
// remainder is added by hand.
std::string isoTime(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

std::string newId(const std::string& prefix) {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto bytes = randomBytes(20);
  std::string id = prefix + "_";
  // Each byte picks a character by its remainder, so 37 gives "1". Uniqueness rests on the
  // randomness alone; nothing checks for a clash.
  for (unsigned char b : bytes) id.push_back(kAlphabet[b % 36]);
  return id;
}

std::string trim(const std::string& s) {
  auto b = std::find_if_not(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
  auto e = std::find_if_not(s.rbegin(), s.rend(), [](unsigned char c) { return std::isspace(c); });
  // For text that is all whitespace the two ends cross, and building a string from that range
  // would be invalid.
  if (b >= e.base()) return {};
  return std::string(b, e.base());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string str(const Json& j, const char* key, const std::string& fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Unlike str, this tells an absent member from an empty string, which comes back as a set value.
std::optional<std::string> optStr(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Nothing is converted: 1 or "true" gives the fallback.
bool flag(const Json& j, const char* key, bool fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace korvane::devportal
