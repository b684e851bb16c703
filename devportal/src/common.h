// Shared vocabulary of the demo portal: JSON, result values, API errors, clocks and ids.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace korvane::devportal {

using Json = nlohmann::json;

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// A value or an error, never an exception across a handler boundary.
template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// The reply of a failed REST call: HTTP status and the envelope's `error` and `code`.
struct ApiError {
  int status = 400;
  std::string message;
  std::string code;
};

inline ApiError apiError(int status, std::string message, std::string code = {}) {
  return ApiError{status, std::move(message), std::move(code)};
}

template <typename T>
using ApiResult = Result<T, ApiError>;

// The error envelope every failed call answers with.
Json errorEnvelope(const ApiError& e);

std::int64_t nowMs();
// ISO 8601 UTC text with milliseconds, as the client parses `createdAt`.
std::string isoTime(std::int64_t ms);
// A new record id: prefix, "_", then 20 random base-36 characters.
std::string newId(const std::string& prefix);

std::string trim(const std::string& s);
std::string lower(std::string s);
std::string upper(std::string s);

// Reads a string member; absent, null or a non-string gives `fallback`.
std::string str(const Json& j, const char* key, const std::string& fallback = {});
std::optional<std::string> optStr(const Json& j, const char* key);
bool flag(const Json& j, const char* key, bool fallback = false);

}  // namespace korvane::devportal
