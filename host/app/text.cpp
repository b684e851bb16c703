/*
 * Checks UTF-8 in one pass without decoding it, and trims text by returning a view into the
 * caller's characters, which must outlive it.
 */
#include "app/text.h"

#include <cstddef>

namespace korvane {

bool isValidUtf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = 1;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Only the second byte has narrower limits. E0 80 80 fails because 80 is below A0, which
      // keeps out overlong forms; ED stops at 9F to exclude surrogates.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned b = s[i + k];
      if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) return false;
    }
    i += len;
  }
  return true;
}

std::string_view trimWhitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto start = text.find_first_not_of(kSpace);
  // Past this check a non-blank character exists, so find_last_not_of must succeed.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

}  // namespace korvane
