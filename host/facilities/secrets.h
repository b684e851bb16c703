// Protected per-user storage for bearer tokens and remembered passwords.
//
// The page hands a value to `secret_protect` and stores the sealed text it
// gets back; `secret_unprotect` opens it again. A sealed text is
//   "kvp1:" + Base64(nonce (12 bytes) || AES-256-GCM ciphertext || tag (16 bytes))
// with a fresh random nonce per seal and the associated data
// "korvane-secret-v1". The 32-byte data key never leaves the host.
//
// Where the data key lives (KORVANE_SECRET_BACKEND, read from the host's
// environment):
//   keyring  the Secret Service (libsecret): one item of the schema
//            "com.varnelportal.korvane.DataKey" with purpose "data-key", its
//            value the key in Base64. Created when absent; an existing key
//            file's key is adopted so that values sealed with it stay readable.
//   file     <data folder>/secret.key: exactly 32 raw bytes, mode 0600, owned
//            by the user. Created atomically (written and synced under a
//            temporary name, then linked into place, so no half-written key
//            file is ever visible). A key file with wider permissions is
//            tightened to 0600 and used; one owned by someone else, a symbolic
//            link, or one that is not exactly 32 bytes is refused and left as
//            it is, never replaced.
//   auto     (the default) the keyring when a session bus is set and the
//            Secret Service answers within the time-out, else the key file.
//            When the keyring has no key yet but a key file exists, the file's
//            key is stored in the keyring (the file stays). Once the keyring
//            holds the key, a marker file (secret.keyring, no secret in it)
//            records that; a later start whose keyring does not answer then
//            fails instead of making a second, different key in a file.
// The key is chosen once per process and kept in memory; a failure is not
// kept, so the next call tries again. Key bytes are wiped from temporaries
// and never logged; error texts never hold a value, sealed or plain.
#pragma once

#include "app/config.h"
#include "commands/result.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class Dispatcher;

inline constexpr std::string_view kSealedPrefix = "kvp1:";
inline constexpr std::string_view kSealedAssociatedData = "korvane-secret-v1";
inline constexpr std::size_t kDataKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// 32 key bytes, wiped when they go.
class DataKey {
 public:
  DataKey() = default;
  DataKey(const DataKey& other) = default;
  DataKey& operator=(const DataKey& other) = default;
  ~DataKey();

  static Result<DataKey> random();
  // Exactly kDataKeySize bytes, else an error.
  static Result<DataKey> fromBytes(const unsigned char* data, std::size_t size);

  [[nodiscard]] const unsigned char* data() const { return bytes_.data(); }
  [[nodiscard]] bool operator==(const DataKey& other) const;

 private:
  std::array<unsigned char, kDataKeySize> bytes_{};
};

using Nonce = std::array<unsigned char, kNonceSize>;

// Seals `plain` (any bytes, empty too) with a random nonce.
Result<std::string> sealSecret(const DataKey& key, std::string_view plain);
// The same with a given nonce; for known-answer tests. Never reuse a nonce.
Result<std::string> sealSecretWithNonce(const DataKey& key, const Nonce& nonce,
                                        std::string_view plain);
// Opens a sealed text. Fails without saying anything about the value when the
// prefix is not "kvp1:", the Base64 is bad, the length is impossible, or the
// tag does not match (altered, or sealed with another key).
Result<std::string> openSecret(const DataKey& key, std::string_view sealed);

enum class SecretBackend { Auto, Keyring, File };

// KORVANE_SECRET_BACKEND: unset or blank is auto; "auto", "keyring", "file"
// in any case with surrounding blanks; anything else nullopt.
std::optional<SecretBackend> parseSecretBackend(const std::optional<std::string>& text);

// The key file, its marker and its lock in a data folder.
std::filesystem::path keyFilePath(const std::filesystem::path& dataDir);
std::filesystem::path keyringMarkerPath(const std::filesystem::path& dataDir);

// Reads a key file; nullopt when there is none. Refuses (error) a file that
// is not a regular file, belongs to another user or is not exactly 32 bytes;
// tightens a file owned by the user whose mode is wider than 0600.
Result<std::optional<DataKey>> readKeyFile(const std::filesystem::path& file);
// Reads the key file of `dataDir`, creating it (and the folder, 0700) when
// absent. When another process creates it first, its key is read and used.
Result<DataKey> loadOrCreateKeyFile(const std::filesystem::path& dataDir);

// The Secret Service on the process's session bus (libsecret always talks to
// the session bus that DBUS_SESSION_BUS_ADDRESS of the process names).
struct KeyringOptions {
  bool sessionBus = false;  // whether the environment names a session bus at all
  // For connecting, searching and reading: a keyring that does not answer in
  // this time counts as absent.
  std::chrono::milliseconds answerTimeout{3000};
  // For steps that may show the desktop's own prompt (unlocking the keyring,
  // creating the default collection).
  std::chrono::milliseconds promptTimeout{60000};
};

struct KeyringLookup {
  enum class State {
    Found,        // `key` holds the key
    Absent,       // the Secret Service answered: no key stored
    Unavailable,  // no answer (no service, no bus, time-out)
    Unusable,     // a key is stored but cannot be read (locked, damaged)
  };
  State state = State::Unavailable;
  std::optional<DataKey> key;
  std::string error;  // for Unavailable and Unusable
};

KeyringLookup lookupKeyringKey(const KeyringOptions& options);
Result<bool> storeKeyringKey(const KeyringOptions& options, const DataKey& key);

struct KeyProviderOptions {
  SecretBackend backend = SecretBackend::Auto;
  std::filesystem::path dataDir;
  KeyringOptions keyring;
};

// The backend and the session bus from the host's environment.
KeyProviderOptions keyProviderOptions(const std::filesystem::path& dataDir, const EnvLookup& env);

// Chooses where the data key comes from, once, and keeps the key in memory.
// Thread-safe; processes sharing a data folder take turns through a lock file.
class KeyProvider {
 public:
  explicit KeyProvider(KeyProviderOptions options);
  KeyProvider(const KeyProvider&) = delete;
  KeyProvider& operator=(const KeyProvider&) = delete;

  Result<DataKey> dataKey();
  // "keyring" or "file" once a key was found, else empty.
  [[nodiscard]] std::string source() const;

 private:
  Result<DataKey> resolve();
  Result<DataKey> fromKeyring(bool fallBackToFile);
  Result<DataKey> fromFile(bool keyringAnswered);

  KeyProviderOptions options_;
  mutable std::mutex mutex_;
  std::optional<DataKey> key_;
  std::string source_;
};

// What the two commands use: one provider per data folder, made on first use.
class SecretsFacility {
 public:
  Result<std::string> protect(const std::filesystem::path& dataDir, const EnvLookup& env,
                              std::string_view value);
  Result<std::string> unprotect(const std::filesystem::path& dataDir, const EnvLookup& env,
                                std::string_view sealed);

 private:
  Result<DataKey> key(const std::filesystem::path& dataDir, const EnvLookup& env);

  std::mutex mutex_;
  std::filesystem::path dataDir_;
  std::unique_ptr<KeyProvider> provider_;
};

// secret_protect {value} -> sealed text; secret_unprotect {sealed} -> value.
void registerSecretCommands(Dispatcher& dispatcher);

}  // namespace korvane
