// Time-based one-time passwords (RFC 6238 over RFC 4226 HOTP, HMAC-SHA1, 6 digits, 30 s steps).
#pragma once

#include "common.h"
#include "crypto.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::devportal {

// RFC 4648 base32 without padding requirements; blanks and "=" are ignored, case-insensitive.
Result<Bytes> base32Decode(const std::string& text);

std::string hotp(const Bytes& key, std::uint64_t counter, int digits = 6);
std::string totpAt(const Bytes& key, std::int64_t unixSeconds, int stepSeconds = 30,
                   int digits = 6);

// The time step a code matches within +/- `window` steps of `unixSeconds`, newer than
// `lastUsedStep` (a step once used never signs in again), or none.
std::optional<std::int64_t> matchTotp(const Bytes& key, const std::string& code,
                                      std::int64_t unixSeconds, std::int64_t lastUsedStep,
                                      int window = 1, int stepSeconds = 30);

// Backup codes: compared on their letters and digits only, upper-cased ("hc7k 2m9q" is
// "HC7K-2M9Q"), and stored as an HMAC under the server key.
std::string normaliseBackupCode(const std::string& code);
std::string backupCodeHash(const Bytes& serverKey, const std::string& normalisedCode);

}  // namespace korvane::devportal
