/*
 * Checks time-based one-time codes and prepares backup codes for storage. base32Decode turns a
 * shared secret into key bytes; matchTotp turns the time into step numbers and compares the hotp
 * code of each eligible step with the typed one. No state is kept here: the caller must store the
 * returned step and pass it back as `lastUsedStep`, or the same code would match again.
 */
#include "totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

namespace korvane::devportal {

Result<Bytes> base32Decode(const std::string& text) {
  Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char raw : text) {
    if (raw == ' ' || raw == '=' || raw == '-') continue;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return fail("invalid base32 character");
    }
    // Older bits shift out of the unsigned buffer. "MY" gives 12 and 24, so 408 with 10 bits held;
    // 408 >> 2 is 102, the letter "f", and the 2 bits left at the end are dropped.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
    }
  }
  if (out.empty()) return fail("empty base32 secret");
  return out;
}

std::string hotp(const Bytes& key, std::uint64_t counter, int digits) {
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len);
  int offset = mac[len - 1] & 0x0f;
  // The offset is 0 to 15, so four bytes fit in the 20-byte SHA-1 result. Clearing the top bit
  // leaves a 31-bit number.
  std::uint32_t bin = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                      (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                      (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                      static_cast<std::uint32_t>(mac[offset + 3]);
  // `digits` may be at most 9, since 10^10 does not fit in 32 bits.
  std::uint32_t mod = 1;
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string code = std::to_string(bin % mod);
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::string totpAt(const Bytes& key, std::int64_t unixSeconds, int stepSeconds, int digits) {
  return hotp(key, static_cast<std::uint64_t>(unixSeconds / stepSeconds), digits);
}

std::optional<std::int64_t> matchTotp(const Bytes& key, const std::string& code,
                                      std::int64_t unixSeconds, std::int64_t lastUsedStep,
                                      int window, int stepSeconds) {
  if (code.size() != 6) return std::nullopt;
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::int64_t now = unixSeconds / stepSeconds;
  for (std::int64_t step = now - window; step <= now + window; ++step) {
    // At 95 s the window holds steps 2, 3 and 4; with step 3 used, only step 4 is tried.
    if (step <= lastUsedStep || step < 0) continue;
    if (constantTimeEquals(hotp(key, static_cast<std::uint64_t>(step)), code)) return step;
  }
  return std::nullopt;
}

std::string normaliseBackupCode(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

std::string backupCodeHash(const Bytes& serverKey, const std::string& normalisedCode) {
  // The code must already be normalised, as a dash or a small letter would change the hash.
  return hmacSha256Hex(serverKey, "backup-code:" + normalisedCode);
}

}  // namespace korvane::devportal
