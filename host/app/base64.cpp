/*
 * Converts between bytes and Base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit symbols, or the reverse. Encoding cannot fail. Decoding checks the length
 * first, then each symbol, and stops at the first problem with an error that gives its offset.
 */
#include "app/base64.h"

#include <cstdio>

namespace korvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, "=" included, so the decoder has to deal with
// padding before it calls this.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string describeByte(char c) {
  // Without the unsigned cast, a byte above 0x7F could turn negative and print as a longer hex
  // number. A space is shown as 0x20, since quoted it would be easy to miss.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", u);
  return buf;
}

}  // namespace

std::string encodeBase64(const unsigned char* data, std::size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and 0 bytes give an
  // empty string.
  out.resize((size + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned triple = (static_cast<unsigned>(data[i]) << 16) |
                            (static_cast<unsigned>(data[i + 1]) << 8) | data[i + 2];
    out[o++] = kAlphabet[(triple >> 18) & 63];
    out[o++] = kAlphabet[(triple >> 12) & 63];
    out[o++] = kAlphabet[(triple >> 6) & 63];
    out[o++] = kAlphabet[triple & 63];
  }
  // One or two bytes remain. The missing ones count as zero bits and their symbols become "=", so
  // the single byte "M" encodes as "TQ==".
  if (i < size) {
    const bool two = i + 1 < size;
    const unsigned triple = (static_cast<unsigned>(data[i]) << 16) |
                            (two ? static_cast<unsigned>(data[i + 1]) << 8 : 0U);
    out[o++] = kAlphabet[(triple >> 18) & 63];
    out[o++] = kAlphabet[(triple >> 12) & 63];
    out[o++] = two ? kAlphabet[(triple >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

Result<Bytes> decodeBase64(std::string_view text) {
  // Empty text passes this check, skips the loop and decodes to no bytes.
  if (text.size() % 4 != 0)
    return fail("Invalid input length " + std::to_string(text.size()) + " (not a multiple of 4)");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 == text.size();
    int v[4];
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[q + k];
      if (c == '=') {
        // Padding only closes the final group, in its last one or two places.
        if (!last || k < 2) return fail("Invalid padding at offset " + std::to_string(q + k));
        ++pad;
        v[k] = 0;
        continue;
      }
      // A symbol after "=" is an error, reported at the offset of the "=" before it: "AB=C" names
      // offset 2.
      if (pad > 0) return fail("Invalid padding at offset " + std::to_string(q + k - 1));
      v[k] = base64Value(c);
      if (v[k] < 0)
        return fail("Invalid symbol " + describeByte(c) + " at offset " + std::to_string(q + k));
    }
    const unsigned triple = (static_cast<unsigned>(v[0]) << 18) |
                            (static_cast<unsigned>(v[1]) << 12) |
                            (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<unsigned char>(triple >> 16));
    // Each "=" removes one output byte, so a group yields three, two or one.
    if (pad < 2) out.push_back(static_cast<unsigned char>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<unsigned char>(triple & 0xFF));
  }
  return out;
}

}  // namespace korvane
