// Standard Base64 (RFC 4648 alphabet, "=" padding), for file payloads that
// the page hands over as text and for Base64 columns of the portal store.
#pragma once

#include "commands/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

std::string encodeBase64(const unsigned char* data, std::size_t size);
inline std::string encodeBase64(const Bytes& bytes) {
  return encodeBase64(bytes.data(), bytes.size());
}

// Strict: A-Z a-z 0-9 + /, "=" padding to a multiple of four, nothing else.
// The error is the decoder's own text.
Result<Bytes> decodeBase64(std::string_view text);

}  // namespace korvane
