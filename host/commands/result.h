// Result values carried across the command bridge: a JSON value or a plain
// error string. Exceptions never cross the dispatcher.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

using Json = nlohmann::json;
using Bytes = std::vector<unsigned char>;

// What a command hands back: a JSON value and, for large payloads, raw bytes
// that travel beside the JSON instead of inside it. `bytesKey` names the
// property of `value` (an object) that the bytes fill on the page side.
struct Reply {
  Json value;
  Bytes bytes;
  std::string bytesKey;

  Reply() = default;
  Reply(Json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  static Reply withBytes(Json v, std::string key, Bytes b) {
    Reply r(std::move(v));
    r.bytesKey = std::move(key);
    r.bytes = std::move(b);
    return r;
  }
};

struct Error {
  std::string message;
};

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  [[nodiscard]] const std::string& error() const { return std::get<Error>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

using CommandResult = Result<Reply>;

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace korvane
