/*
 * Turns texts, keys and random bytes into digests, encodings and sealed texts by way of OpenSSL.
 * The hex variants run the raw-byte function first and pass its result to hexEncode(). seal()
 * takes its nonce from randomBytes() and finishes with base64Encode(); unseal() goes the other
 * way, from base64Decode() to the tag check. Bad input and cipher errors in sealing and decoding
 * come back as a failed Result, whereas a failing random source throws, also out of seal(). No
 * state is kept between calls.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace korvane::devportal {

namespace {
// Frees the context on the early returns of seal() and unseal() as well as on success.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
// seal() and unseal() both place the parts of a sealed value by these two lengths, so changing
// either makes values sealed earlier unreadable.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
}  // namespace

Bytes randomBytes(std::size_t n) {
  Bytes b(n);
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
    // Without a working random source no token or salt can be made; nothing sensible remains.
    throw std::runtime_error("random source unavailable");
  }
  return b;
}

std::string randomHex(std::size_t bytes) { return hexEncode(randomBytes(bytes)); }

std::string hexEncode(std::string_view b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  // Reading bytes as unsigned keeps the table index in range: 0xAF gives 10 and then 15, hence
  // "af".
  for (unsigned char c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string hexEncode(const Bytes& b) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string base64Encode(const Bytes& b) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends. 16 bytes need 25, and the resize below leaves 24.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                          static_cast<int>(b.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64 length");
  Bytes out(3 * (text.size() / 4) + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes; drop them.
  if (!text.empty() && text.back() == '=') --len;
  // A second padding mark takes off another byte: for "QQ==" OpenSSL reports 3, and the two marks
  // bring that down to the 1 real byte.
  if (text.size() > 1 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

Bytes sha256(std::string_view data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

Bytes hmacSha256(const Bytes& key, std::string_view data) {
  // Sized for the largest digest OpenSSL has; HMAC reports the real length, 32 bytes for SHA-256,
  // and the resize cuts to it.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  out.resize(len);
  return out;
}

std::string hmacSha256Hex(const Bytes& key, std::string_view data) {
  return hexEncode(hmacSha256(key, data));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths have to be
  // settled first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The same bytes come out only for the same password, salt, iteration count and length, so a
// caller that compares results later has to keep the last three.
Bytes pbkdf2Sha256(std::string_view password, const Bytes& salt, int iterations,
                   std::size_t length) {
  Bytes out(length);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(),
                    static_cast<int>(length), out.data());
  return out;
}

// A fresh nonce per call makes two sealings of one text differ; repeating a nonce under the same
// key would break GCM. GCM adds no padding, so 5 bytes of text become 12 + 5 + 16 = 33 bytes, or
// 44 base64 characters.
Result<std::string> seal(const Bytes& key, std::string_view plain) {
  if (key.size() != 32) return fail("sealing key must be 32 bytes");
  Bytes nonce = randomBytes(kNonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cipher context unavailable");
  Bytes out(kNonce + plain.size() + kTag);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonce, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return fail("encryption failed");
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonce + total, &len) != 1) {
    return fail("encryption failed");
  }
  total += len;
  // The tag can be read only after the final step has run; it goes directly behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag),
                          out.data() + kNonce + total) != 1) {
    return fail("encryption failed");
  }
  out.resize(kNonce + static_cast<std::size_t>(total) + kTag);
  return base64Encode(out);
}

Result<std::string> unseal(const Bytes& key, std::string_view sealed) {
  if (key.size() != 32) return fail("sealing key must be 32 bytes");
  auto raw = base64Decode(sealed);
  if (!raw) return fail("sealed value is not base64");
  const Bytes& in = raw.value();
  // Tested before the subtraction below, which is unsigned and would wrap. Exactly 28 bytes pass
  // and stand for an empty text.
  if (in.size() < kNonce + kTag) return fail("sealed value too short");
  std::size_t cipherLen = in.size() - kNonce - kTag;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cipher context unavailable");
  std::string plain(cipherLen, '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        in.data() + kNonce, static_cast<int>(cipherLen)) != 1) {
    return fail("decryption failed");
  }
  Bytes tag(in.end() - kTag, in.end());
  // The expected tag must be set before the final step, because that step does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) !=
      1) {
    return fail("decryption failed");
  }
  int finalLen = 0;
  // The bytes in plain are decrypted but not yet verified here. A wrong key or a changed nonce,
  // ciphertext or tag fails at this step, and the text is not returned.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                          &finalLen) != 1) {
    return fail("sealed value was altered");
  }
  plain.resize(static_cast<std::size_t>(len + finalLen));
  return plain;
}

}  // namespace korvane::devportal
