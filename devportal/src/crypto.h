// Cryptographic primitives, all from OpenSSL: random bytes, digests, HMAC, AES-256-GCM and
// encodings.
#pragma once

#include "common.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane::devportal {

using Bytes = std::vector<unsigned char>;

Bytes randomBytes(std::size_t n);
std::string randomHex(std::size_t bytes);

std::string hexEncode(const Bytes& b);
std::string hexEncode(std::string_view b);
std::string base64Encode(const Bytes& b);
Result<Bytes> base64Decode(std::string_view text);

Bytes sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
Bytes hmacSha256(const Bytes& key, std::string_view data);
std::string hmacSha256Hex(const Bytes& key, std::string_view data);

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// PBKDF2-HMAC-SHA256.
Bytes pbkdf2Sha256(std::string_view password, const Bytes& salt, int iterations,
                   std::size_t length);

// AES-256-GCM with a random 12-byte nonce; the sealed text is base64(nonce | ciphertext | tag).
Result<std::string> seal(const Bytes& key, std::string_view plain);
Result<std::string> unseal(const Bytes& key, std::string_view sealed);

}  // namespace korvane::devportal
