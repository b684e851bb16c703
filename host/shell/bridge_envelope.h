// Wire format of the command bridge between the page and the host.
//
// The page calls a command with a POST to korvane://app/__bridge/<command>.
// Plain calls carry their arguments as a JSON object (application/json).
// A call with one binary argument uses a frame (application/x-korvane-frame):
//   [u32 little-endian length of the JSON text][JSON text][raw bytes]
// where the binary argument's place in the JSON holds {"$bytes": <length>}.
// Replies use the same two forms: JSON for plain values; a frame whose JSON is
// {"value": ..., "bytesKey": "<property>"} when the result carries bytes. A
// failed call answers status 500 with the error text as text/plain.
#pragma once

#include "commands/result.h"

#include <string>
#include <string_view>

namespace korvane::bridge {

inline constexpr std::string_view kBridgePrefix = "/__bridge/";
inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kFrameType = "application/x-korvane-frame";

struct Request {
  Json args;
  Bytes bytes;
};

// Decodes a request body; an error text when it is malformed.
Result<Request> decodeRequest(std::string_view contentType, const Bytes& body);

// A reply in two parts, so a large byte payload is handed on without a copy:
// `head` (the JSON text, or the frame's length prefix and JSON) then `tail`.
struct EncodedReply {
  int status = 200;
  std::string contentType;
  Bytes head;
  Bytes tail;
};

// Consumes the result's bytes.
EncodedReply encodeReply(CommandResult&& result);

// Percent-decoded command name from a bridge path, or empty when the path is
// not a bridge call or the name holds anything but [a-z0-9_].
std::string commandFromPath(std::string_view path);

}  // namespace korvane::bridge
