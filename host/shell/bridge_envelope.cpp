/*
 * Converts between the bridge's bytes and the host's command values. A request becomes an argument
 * object plus optional raw bytes; a result becomes an error text, a JSON body, or a frame whose
 * raw bytes travel separately in the tail. The functions keep no state, and malformed input comes
 * back as a failed result or an empty name.
 */
#include "shell/bridge_envelope.h"

#include <cstring>

namespace korvane::bridge {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Json parseJson(const unsigned char* data, std::size_t size) {
  // With exceptions off, bad JSON gives a discarded value, which decodeRequest tests for.
  return Json::parse(data, data + size, nullptr, false);
}

}  // namespace

Result<Request> decodeRequest(std::string_view contentType, const Bytes& body) {
  Request req;
  if (startsWith(contentType, kFrameType)) {
    if (body.size() < 4) return fail("malformed bridge frame");
    const std::uint32_t n =
        static_cast<std::uint32_t>(body[0]) | (static_cast<std::uint32_t>(body[1]) << 8) |
        (static_cast<std::uint32_t>(body[2]) << 16) | (static_cast<std::uint32_t>(body[3]) << 24);
    // The size is at least 4 here, so the subtraction cannot wrap, while adding 4 to a huge n
    // could. In a 10-byte body with n = 3, the JSON is bytes 4 to 6 and the last three bytes are
    // the binary argument.
    if (n > body.size() - 4) return fail("malformed bridge frame");
    req.args = parseJson(body.data() + 4, n);
    req.bytes.assign(body.begin() + 4 + n, body.end());
  } else {
    // An empty body stands for a call without arguments.
    req.args = body.empty() ? Json::object() : parseJson(body.data(), body.size());
  }
  if (req.args.is_discarded() || !req.args.is_object())
    return fail("invalid args: expected one JSON object of named arguments");
  return req;
}

EncodedReply encodeReply(CommandResult&& result) {
  EncodedReply out;
  if (!result.ok()) {
    out.status = 500;
    out.contentType = "text/plain; charset=utf-8";
    out.head.assign(result.error().begin(), result.error().end());
    return out;
  }
  Reply& r = result.value();
  if (r.bytesKey.empty()) {
    out.contentType = kJsonType;
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
    const std::string text = r.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.head.assign(text.begin(), text.end());
    return out;
  }
  // The value is moved out, but the key is copied because r is still in use.
  Json meta{{"value", std::move(r.value)}, {"bytesKey", r.bytesKey}};
  const std::string text = meta.dump(-1, ' ', false, Json::error_handler_t::replace);
  out.contentType = kFrameType;
  out.head.resize(4 + text.size());
  const auto n = static_cast<std::uint32_t>(text.size());
  // Lowest byte first: a text of 300 bytes (0x12C) is written as 2C 01 00 00.
  out.head[0] = static_cast<unsigned char>(n & 0xff);
  out.head[1] = static_cast<unsigned char>((n >> 8) & 0xff);
  out.head[2] = static_cast<unsigned char>((n >> 16) & 0xff);
  out.head[3] = static_cast<unsigned char>((n >> 24) & 0xff);
  std::memcpy(out.head.data() + 4, text.data(), text.size());
  out.tail = std::move(r.bytes);
  return out;
}

std::string commandFromPath(std::string_view path) {
  if (!startsWith(path, kBridgePrefix)) return {};
  std::string_view name = path.substr(kBridgePrefix.size());
  // Nothing is percent-decoded here, so a name containing '%' is refused by the character check
  // below. Names of 1 to 64 characters pass.
  if (name.empty() || name.size() > 64) return {};
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
  return std::string(name);
}

}  // namespace korvane::bridge
