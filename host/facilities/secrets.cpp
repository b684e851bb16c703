/*
 * Seals short texts with AES-256-GCM under one data key per data folder, and finds, creates and
 * stores that key. A command goes through SecretsFacility to a KeyProvider, which resolves the key
 * once, from the desktop keyring or from a key file, caches it and hands it to sealSecret or
 * openSecret. Resolving runs under a lock file shared between processes, and a marker file records
 * that the keyring holds the key. The rule behind most branches is that a second, different key
 * must not come into being while an earlier one may exist, because values sealed with the earlier
 * one could then not be opened.
 */
#include "facilities/secrets.h"

#include "app/base64.h"
#include "app/host_context.h"
#include "app/log.h"
#include "commands/dispatcher.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyFileName = "secret.key";
constexpr const char* kMarkerFileName = "secret.keyring";
constexpr const char* kLockFileName = "secret.lock";
constexpr const char* kSchemaName = "com.varnelportal.korvane.DataKey";
constexpr const char* kKeyringLabel = "Varnel Korvane data key";
// 1 MiB, well inside the range of the int length that the OpenSSL update calls take.
constexpr std::size_t kChunk = 1U << 20;  // bytes per cipher update

// Wipes a string or buffer that held key material.
void wipe(std::string& s) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again. It must come before clear(), which sets the size to 0 but leaves the old bytes in the
  // buffer.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
void wipe(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

std::string errnoText(int e) { return std::strerror(e); }

// ---- AES-256-GCM -------------------------------------------------------

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The tag covers this text although it is not stored in the sealed value. Sealing and opening must
// feed the same bytes, so a change to it makes every value sealed before fail to open.
const unsigned char* aad() {
  return reinterpret_cast<const unsigned char*>(kSealedAssociatedData.data());
}

// Feeds `size` bytes through the cipher in chunks an int can count.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* in, std::size_t size,
                  unsigned char* out) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t n = std::min(kChunk, size - done);
    int written = 0;
    const int ok =
        encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(n))
                : EVP_DecryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(n));
    // GCM puts out as many bytes as it takes in, so `done` serves as the offset on both sides and
    // any other count is an error. 2.5 MiB goes through as 1, 1 and 0.5 MiB; size 0 skips the loop
    // and succeeds.
    if (ok != 1 || static_cast<std::size_t>(written) != n) return false;
    done += n;
  }
  return true;
}

const std::string kNotSealed = "protected value is not in the \"kvp1:\" format";
const std::string kDamaged = "protected value is damaged";
const std::string kNotOpened =
    "protected value could not be opened: it was altered or sealed with another key";

// ---- files ---------------------------------------------------------------

class Fd {
 public:
  // Takes ownership of the descriptor. A negative value, as from a failed open, is accepted and
  // means there is nothing to close.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    // The member is set to -1 before the close, so the destructor cannot close the same number
    // again after the system has given it to another file. A second call does nothing and returns
    // true.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    // An interrupted write has written nothing and is repeated; a short write carries on from
    // `done`. A result of 0 counts as failure, as the loop might otherwise never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Syncing a file does not make its name in the folder durable, so the folder is synced as well
// after a key file is created. This is best effort: a failure is ignored.
void syncDirectory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

// Creates every missing folder of `dir` with mode 0700. Existing folders keep
// their mode.
Result<bool> ensureDirectory(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    // Tries each prefix in turn, for /a/b first /, then /a, then /a/b. EEXIST is the normal answer
    // for those already there, but it also comes back for a plain file of that name, which is why
    // the full path is checked with stat afterwards.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("cannot create the data folder " + built.string() + ": " + errnoText(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("the data folder " + dir.string() + " is not a folder");
  return true;
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // The result only serves to make a temporary file name distinct, so the process id will do when
  // there are no random bytes. Normally 8 bytes give 16 hex digits, the high half of each byte
  // first: 0xAB becomes "ab".
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::to_string(::getpid());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The error of writeNewKeyFile when the file is already there.
const std::string kAlreadyThere = "exists";

// Writes the key to a new file at `path` (which must not exist), 0600 whatever
// the umask, synced. Leaves nothing behind on failure.
Result<bool> writeNewKeyFile(const fs::path& path, const DataKey& key) {
  // O_EXCL makes creation the test for existence, in one step: of two processes that try the same
  // path, one gets the file and the other EEXIST, which callers recognise by kAlreadyThere.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    const int e = errno;
    if (e == EEXIST) return fail(kAlreadyThere);
    return fail("cannot create " + path.string() + ": " + errnoText(e));
  }
  // The mode passed to open is reduced by the umask (0200 would leave 0400), so fchmod sets it
  // outright. The chain stops at the first failure, which leaves that step's errno for the line
  // below.
  const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                       writeAll(fd.get(), key.data(), kDataKeySize) && ::fsync(fd.get()) == 0;
  // Saved here because close and unlink can overwrite errno.
  const int e = errno;
  if (!fd.close() || !written) {
    ::unlink(path.c_str());
    return fail("cannot write " + path.string() + ": " + errnoText(e));
  }
  return true;
}

// Serialises key set-up between processes that share a data folder. Without
// a lock (a file system that refuses it) the set-up still cannot produce two
// key files; it only loses the guarantee for the keyring item.
class FolderLock {
 public:
  // Blocks until the process that holds the lock lets go. The lock belongs to the open descriptor,
  // so it ends when this object is destroyed or the process dies; the empty file stays and is
  // reused. An open or flock that fails leaves the object without a lock and reports nothing.
  explicit FolderLock(const fs::path& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd_.ok()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  Fd fd_;
};

void writeMarker(const fs::path& dataDir) {
  const fs::path marker = keyringMarkerPath(dataDir);
  std::error_code ec;
  // Only the existence of the marker is ever tested, by fromFile; its text is for a person who
  // finds it. A marker that cannot be written is logged and does not fail the key set-up.
  if (fs::exists(marker, ec)) return;
  Fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  static constexpr std::string_view kText =
      "The data key of Varnel Korvane is kept in the desktop keyring (Secret Service).\n";
  if (!fd.ok() ||
      !writeAll(fd.get(), reinterpret_cast<const unsigned char*>(kText.data()), kText.size()) ||
      !fd.close())
    log::warn("secrets", "cannot write " + marker.string() + ": " + errnoText(errno));
}

// ---- Secret Service --------------------------------------------------------

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ObjectListFree {
  // Frees the list and drops one reference on each element, so a pointer taken from the list is
  // valid only while the list lives.
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// The schema name and the "purpose" attribute are how an item is found again. Changing either
// hides a key stored earlier, and the search would then report that there is none. The static
// object keeps the returned pointer valid, and zeroing it first leaves the attribute list properly
// ended.
const SecretSchema* dataKeySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

HashTablePtr dataKeyAttributes() {
  // The cast matters: the argument list is variadic and ends at a null pointer, and a bare NULL
  // might be passed as an int.
  return HashTablePtr(
      secret_attributes_build(dataKeySchema(), "purpose", "data-key", static_cast<char*>(nullptr)));
}

// A cancellable that is cancelled when `budget` runs out before the object
// goes. Every blocking D-Bus step takes one, so a bus whose keyring never
// answers cannot hold the caller.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : budget_(budget), cancellable_(g_cancellable_new()) {
    // Started in the constructor's body, when the mutex, the condition variable and the flag that
    // the thread uses have all been initialised.
    watcher_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // wait_for returns false only when the budget has run out with `done_` still unset. The
      // predicate also covers a destructor that ran before the wait began, and wake-ups without
      // cause.
      if (!cv_.wait_for(lock, budget_, [this] { return done_; }))
        g_cancellable_cancel(cancellable_.get());
    });
  }
  ~Deadline() {
    {
      // The flag is set under the mutex so that the watcher cannot test it, miss the notification
      // and then sleep for the rest of the budget. The join comes before the members go, since the
      // watcher still uses them.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() { return cancellable_.get(); }
  // The error text of a failed step.
  std::string explain(GError* error) {
    // Asked first because a cancelled call reports only that it was cancelled, which would not
    // tell the user that time ran out. With a budget of 5000 ms the text is "no answer within 5000
    // ms".
    if (g_cancellable_is_cancelled(cancellable_.get()))
      return "no answer within " + std::to_string(budget_.count()) + " ms";
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
  }

 private:
  std::chrono::milliseconds budget_;
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

// The session bus and a Secret Service proxy of our own on it (never the
// library's shared default proxy, which would outlive a failed start).
class KeyringSession {
 public:
  static Result<std::unique_ptr<KeyringSession>> open(Deadline& deadline) {
    auto session = std::make_unique<KeyringSession>();
    GError* raw = nullptr;
    session->bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &raw));
    GErrorPtr error(raw);
    if (!session->bus_) return fail("no session bus: " + deadline.explain(error.get()));
    // GLib expects the error pointer to be null on entry, and `error` already owns whatever the
    // first call left there.
    raw = nullptr;
    session->service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                     SECRET_SERVICE_NONE, deadline.get(), &raw));
    error.reset(raw);
    if (!session->service_) return fail("no Secret Service: " + deadline.explain(error.get()));
    return session;
  }

  KeyringSession() = default;
  ~KeyringSession() = default;
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  SecretService* service() { return service_.get(); }

 private:
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<SecretService> service_;  // released before the bus
};

// For a keyring that could not be asked. In Auto mode fromKeyring may then turn to the key file,
// unlike after unusable().
KeyringLookup unavailable(std::string error) {
  KeyringLookup out;
  out.state = KeyringLookup::State::Unavailable;
  out.error = "the keyring is not available (" + std::move(error) + ")";
  return out;
}

// For a keyring that does hold an item whose key cannot be had: locked, unreadable or malformed.
// fromKeyring treats this as final in every mode, because a key does exist and another one must
// not take its place.
KeyringLookup unusable(std::string error) {
  KeyringLookup out;
  out.state = KeyringLookup::State::Unusable;
  out.error = "the data key in the keyring cannot be read (" + std::move(error) + ")";
  return out;
}

// Reads the key out of an unlocked item.
KeyringLookup readItem(SecretItem* item, const KeyringOptions& options) {
  // A budget of its own, so time the user spent at an unlock prompt does not count against loading
  // the value.
  Deadline deadline(options.answerTimeout);
  GError* raw = nullptr;
  const gboolean loaded = secret_item_load_secret_sync(item, deadline.get(), &raw);
  GErrorPtr error(raw);
  if (!loaded) return unusable(deadline.explain(error.get()));
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) return unusable("the item holds no value");
  gsize length = 0;
  const gchar* text = secret_value_get(value.get(), &length);
  // Built from the pointer and the length, so nothing relies on a closing null byte, and a null
  // pointer becomes an empty text.
  std::string encoded(text != nullptr ? text : "", text != nullptr ? length : 0);
  auto decoded = decodeBase64(encoded);
  wipe(encoded);
  if (!decoded) return unusable("the stored key is not Base64");
  auto key = DataKey::fromBytes(decoded.value().data(), decoded.value().size());
  // fromBytes has copied the bytes by now. Wiping before the check below means the failure return
  // leaves no decoded copy behind either.
  wipe(decoded.value());
  if (!key) return unusable("the stored key is not 32 bytes");
  KeyringLookup out;
  out.state = KeyringLookup::State::Found;
  out.key = std::move(key.value());
  return out;
}

}  // namespace

// ---- key -----------------------------------------------------------------

DataKey::~DataKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Result<DataKey> DataKey::random() {
  DataKey key;
  // A failed generator must stop here, or the key would be made of bytes that are not random.
  if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1)
    return fail("no random bytes for a new data key");
  return key;
}

Result<DataKey> DataKey::fromBytes(const unsigned char* data, std::size_t size) {
  // The exact length is required before the copy; a shorter or longer input is refused, not padded
  // or cut. readKeyFile and readItem both rely on this to detect a damaged key.
  if (size != kDataKeySize) return fail("a data key is 32 bytes");
  DataKey key;
  std::memcpy(key.bytes_.data(), data, size);
  return key;
}

bool DataKey::operator==(const DataKey& other) const {
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing tells nothing
  // about the key's bytes.
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

// ---- seal and open -------------------------------------------------------

Result<std::string> sealSecret(const DataKey& key, std::string_view plain) {
  // GCM loses its protection when a nonce repeats under the same key, so each call draws a new
  // one. Sealing the same text twice therefore gives two different results.
  Nonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return fail("no random bytes for a nonce");
  return sealSecretWithNonce(key, nonce, plain);
}

Result<std::string> sealSecretWithNonce(const DataKey& key, const Nonce& nonce,
                                        std::string_view plain) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // Layout before Base64: nonce, then ciphertext as long as the plain text, then tag. openSecret
  // cuts the value apart by the same sizes, so the two must change together.
  Bytes out(kNonceSize + plain.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* body = out.data() + kNonceSize;
  int written = 0;
  // The order is fixed by OpenSSL: choose the cipher, set the nonce length, then give key and
  // nonce, then the associated data, then the text. The tag can be read only after the final call,
  // which adds no bytes in GCM. A null context ends the chain at once.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad(),
                        static_cast<int>(kSealedAssociatedData.size())) == 1 &&
      cipherUpdate(ctx.get(), true, reinterpret_cast<const unsigned char*>(plain.data()),
                   plain.size(), body) &&
      EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &written) == 1 && written == 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          body + plain.size()) == 1;
  if (!ok) return fail("the value could not be protected");
  return std::string(kSealedPrefix) + encodeBase64(out);
}

Result<std::string> openSecret(const DataKey& key, std::string_view sealed) {
  // substr shortens the count to what is there, so a text shorter than the prefix compares unequal
  // and does not throw.
  if (sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix) return fail(kNotSealed);
  auto decoded = decodeBase64(sealed.substr(kSealedPrefix.size()));
  if (!decoded) return fail(kDamaged);
  const Bytes& raw = decoded.value();
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
  // Exactly nonce plus tag is valid: it is a sealed empty text.
  if (raw.size() < kNonceSize + kTagSize) return fail(kDamaged);
  const std::size_t size = raw.size() - kNonceSize - kTagSize;
  const unsigned char* body = raw.data() + kNonceSize;
  std::string plain(size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // The tag is read-only to us; OpenSSL takes it through a non-const pointer.
  std::array<unsigned char, kTagSize> tag{};
  std::copy(body + size, body + size + kTagSize, tag.begin());
  int written = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &written, aad(),
                        static_cast<int>(kSealedAssociatedData.size())) == 1 &&
      cipherUpdate(ctx.get(), false, body, size, reinterpret_cast<unsigned char*>(plain.data())) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), nullptr, &written) == 1;
  // The body is decrypted before the final call checks the tag, so on failure `plain` may hold
  // text that was never authenticated. It is wiped and not returned, and the caller learns only
  // that opening failed.
  if (!ok) {
    wipe(plain);
    return fail(kNotOpened);
  }
  return plain;
}

// ---- settings ------------------------------------------------------------

std::optional<SecretBackend> parseSecretBackend(const std::optional<std::string>& text) {
  // An unset or blank setting means Auto, while nullopt is kept for text that is not recognised. "
  // Keyring " is trimmed and lower-cased to "keyring" and gives Keyring.
  if (!text) return SecretBackend::Auto;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto first = std::find_if_not(text->begin(), text->end(), blank);
  auto last = std::find_if_not(text->rbegin(), text->rend(), blank).base();
  std::string v;
  // Uses < and not != because for an all-blank text `first` is the end and `last` the beginning.
  // The loop then does not run and `v` stays empty.
  for (auto it = first; it < last; ++it)
    v.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*it))));
  if (v.empty() || v == "auto") return SecretBackend::Auto;
  if (v == "keyring") return SecretBackend::Keyring;
  if (v == "file") return SecretBackend::File;
  return std::nullopt;
}

fs::path keyFilePath(const fs::path& dataDir) { return dataDir / kKeyFileName; }
fs::path keyringMarkerPath(const fs::path& dataDir) { return dataDir / kMarkerFileName; }

KeyProviderOptions keyProviderOptions(const fs::path& dataDir, const EnvLookup& env) {
  KeyProviderOptions options;
  options.dataDir = dataDir;
  const auto setting = env("KORVANE_SECRET_BACKEND");
  if (auto backend = parseSecretBackend(setting)) {
    options.backend = *backend;
  } else {
    // `setting` holds a value here: parseSecretBackend returns nullopt only for a text it was
    // given, never for an unset variable.
    log::warn("secrets", "KORVANE_SECRET_BACKEND is \"" + *setting +
                             "\"; expected auto, keyring or file; using auto");
  }
  // Only looks at whether the variable has a value; no connection is tried. An empty variable
  // counts as no bus.
  options.keyring.sessionBus = !env("DBUS_SESSION_BUS_ADDRESS").value_or("").empty();
  return options;
}

// ---- key file ------------------------------------------------------------

Result<std::optional<DataKey>> readKeyFile(const fs::path& file) {
  // There are three outcomes: a key, an empty optional when no file exists, and an error for
  // anything else. Callers create a new key only on the empty one, so a file that is unreadable or
  // damaged is not replaced. The checks below use the open descriptor, so they concern the very
  // file that is read, even if the path changes meanwhile.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    const int e = errno;
    if (e == ENOENT) return std::optional<DataKey>();
    if (e == ELOOP) return fail("the key file " + file.string() + " is a symbolic link; not used");
    return fail("cannot open the key file " + file.string() + ": " + errnoText(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail("cannot read the key file " + file.string() + ": " + errnoText(errno));
  if (!S_ISREG(st.st_mode))
    return fail("the key file " + file.string() + " is not a regular file; not used");
  if (st.st_uid != ::geteuid())
    return fail("the key file " + file.string() + " belongs to another user; not used");
  // The mask covers all rights of group and others and the three special bits. 0644 leaves 0044
  // and is tightened to 0600; 0400 leaves 0 and is kept as it is.
  if ((st.st_mode & 07077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0)
      return fail("the key file " + file.string() +
                  " can be read by others and its mode cannot be changed: " + errnoText(errno));
    log::warn("secrets",
              "the key file " + file.string() + " could be read by others; its mode is now 0600");
  }
  // One byte larger than a key, so that a file that is too long shows. A 40-byte file fills all 33
  // bytes and a 10-byte file stops at 10; fromBytes refuses both.
  std::array<unsigned char, kDataKeySize + 1> buffer{};
  std::size_t have = 0;
  while (have < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(buffer.data(), buffer.size());
      return fail("cannot read the key file " + file.string() + ": " + errnoText(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  auto key = DataKey::fromBytes(buffer.data(), have);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (!key)
    return fail("the key file " + file.string() +
                " is damaged (it must hold exactly 32 bytes); it was left as it is");
  return std::optional<DataKey>(std::move(key.value()));
}

Result<DataKey> loadOrCreateKeyFile(const fs::path& dataDir) {
  if (auto made = ensureDirectory(dataDir); !made) return fail(made.error());
  const fs::path file = keyFilePath(dataDir);
  // Each pass reads first and creates only when there is no file. Losing the race to another
  // process leads to another pass, which normally finds that process's key. The limit ends the
  // loop should the file keep appearing and vanishing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto existing = readKeyFile(file);
    if (!existing) return fail(existing.error());
    if (existing.value()) return std::move(*existing.value());

    auto key = DataKey::random();
    if (!key) return fail(key.error());
    // Written in full under a name of its own, then linked into place: the
    // key file appears complete or not at all, and only one process wins.
    const fs::path temporary = dataDir / ("secret.key." + randomHex(8) + ".new");
    if (auto w = writeNewKeyFile(temporary, key.value()); !w) return fail(w.error());
    // link fails with EEXIST when the name is taken, whereas rename would silently replace a key
    // that another process may already have used.
    const int linked = ::link(temporary.c_str(), file.c_str());
    const int e = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) {
      syncDirectory(dataDir);
      log::info("secrets", "created the key file " + file.string());
      return std::move(key.value());
    }
    if (e == EEXIST) continue;  // another process was first: read its key
    if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK) {
      // A file system without hard links: create the file itself exclusively.
      auto w = writeNewKeyFile(file, key.value());
      // Another process created the file in the meantime, so this key is dropped and the next pass
      // reads the other one.
      if (!w && w.error() == kAlreadyThere) continue;
      if (!w) return fail(w.error());
      syncDirectory(dataDir);
      log::info("secrets", "created the key file " + file.string());
      return std::move(key.value());
    }
    return fail("cannot create the key file " + file.string() + ": " + errnoText(e));
  }
  return fail("cannot create the key file " + file.string());
}

// ---- keyring -------------------------------------------------------------

KeyringLookup lookupKeyringKey(const KeyringOptions& options) {
  // Answers with one of four states, which fromKeyring acts on: Unavailable when the service
  // cannot be reached or searched, Absent when it answered and has no item, Unusable when an item
  // exists but its key cannot be read, and Found with the key.
  if (!options.sessionBus) return unavailable("no session bus");
  std::unique_ptr<KeyringSession> session;
  // Owns the references to the found items. `item` below only borrows from it, so the list must
  // outlive the unlock and readItem.
  ObjectList items;
  {
    // One budget for connecting and searching together. The block ends it before the unlock
    // prompt, which has its own time limit.
    Deadline deadline(options.answerTimeout);
    auto opened = KeyringSession::open(deadline);
    if (!opened) return unavailable(opened.error());
    session = std::move(opened.value());
    GError* raw = nullptr;
    auto attributes = dataKeyAttributes();
    // Asks for all matches, not just the first, so that an unlocked one can be preferred. Without
    // the unlock and load flags the search itself neither prompts nor fetches the secret.
    items.reset(secret_service_search_sync(session->service(), dataKeySchema(), attributes.get(),
                                           SECRET_SEARCH_ALL, deadline.get(), &raw));
    GErrorPtr error(raw);
    // The error is tested and not the list, because a GList without elements is a null pointer
    // too. Null without an error means no match and becomes Absent.
    if (error) return unavailable(deadline.explain(error.get()));
  }
  if (!items) {
    KeyringLookup out;
    out.state = KeyringLookup::State::Absent;
    return out;
  }
  // An unlocked item first; there is normally only one.
  SecretItem* item = nullptr;
  for (GList* l = items.get(); l != nullptr; l = l->next) {
    auto* candidate = SECRET_ITEM(l->data);
    // Takes the first unlocked item, or the first of all when every one is locked. For locked A,
    // unlocked B, unlocked C: A is taken, B replaces it, and C does not replace B.
    if (item == nullptr || (secret_item_get_locked(item) && !secret_item_get_locked(candidate)))
      item = candidate;
  }
  if (secret_item_get_locked(item)) {
    // The desktop asks the user to unlock the keyring.
    Deadline deadline(options.promptTimeout);
    GList* unlocked = nullptr;
    // A one-element list on the stack that borrows `item`; it must not be given to a list-freeing
    // function.
    GList one{item, nullptr, nullptr};
    GError* raw = nullptr;
    const gint count =
        secret_service_unlock_sync(session->service(), &one, deadline.get(), &unlocked, &raw);
    ObjectList unlockedList(unlocked);
    GErrorPtr error(raw);
    if (error) return unusable("the keyring is locked: " + deadline.explain(error.get()));
    // A count of 0 without an error still means that the item was not unlocked.
    if (count < 1) return unusable("the keyring is locked");
  }
  return readItem(item, options);
}

Result<bool> storeKeyringKey(const KeyringOptions& options, const DataKey& key) {
  if (!options.sessionBus) return fail("no session bus");
  std::unique_ptr<KeyringSession> session;
  {
    // Limits only the connection. The store below gets the prompt's budget, as it may have to wait
    // for a person.
    Deadline deadline(options.answerTimeout);
    auto opened = KeyringSession::open(deadline);
    if (!opened) return fail(opened.error());
    session = std::move(opened.value());
  }
  std::string encoded = encodeBase64(key.data(), kDataKeySize);
  SecretValuePtr value(
      secret_value_new(encoded.c_str(), static_cast<gssize>(encoded.size()), "text/plain"));
  // The secret value holds its own copy by now, so the local text can go.
  wipe(encoded);
  // May prompt: the default collection can be locked or not yet exist.
  Deadline deadline(options.promptTimeout);
  GError* raw = nullptr;
  auto attributes = dataKeyAttributes();
  // An item that already has these attributes is updated and not doubled, so storing again
  // replaces the key.
  const gboolean stored = secret_service_store_sync(
      session->service(), dataKeySchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
      kKeyringLabel, value.get(), deadline.get(), &raw);
  GErrorPtr error(raw);
  if (!stored)
    return fail("the keyring did not store the data key: " + deadline.explain(error.get()));
  return true;
}

// ---- provider ------------------------------------------------------------

KeyProvider::KeyProvider(KeyProviderOptions options) : options_(std::move(options)) {}

std::string KeyProvider::source() const {
  // dataKey holds this mutex while it resolves, so this call can wait as long as a keyring prompt
  // is open.
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

Result<DataKey> KeyProvider::dataKey() {
  // Held through resolve, prompts included: callers that arrive together wait, then share the
  // cached key, and the user is not asked several times.
  std::lock_guard<std::mutex> lock(mutex_);
  if (key_) return *key_;
  auto key = resolve();
  // A failure is not cached, so the next call tries again, for instance once the keyring has been
  // unlocked.
  if (!key) {
    log::warn("secrets", key.error());
    return key;
  }
  key_ = key.value();
  return key;
}

Result<DataKey> KeyProvider::resolve() {
  if (auto made = ensureDirectory(options_.dataDir); !made) return fail(made.error());
  // The folder must exist before its lock file can be made. The lock lasts until return and so
  // spans lookup, store and read-back; without it two processes could both find the keyring empty
  // and each store a different key.
  FolderLock lock(options_.dataDir / kLockFileName);
  switch (options_.backend) {
    // With File chosen explicitly the marker is ignored and a key file is created if there is
    // none. Auto without a bus passes true and so respects the marker.
    case SecretBackend::File:
      return fromFile(false);
    case SecretBackend::Keyring:
      if (!options_.keyring.sessionBus)
        return fail("the keyring is not available: DBUS_SESSION_BUS_ADDRESS is not set");
      return fromKeyring(false);
    case SecretBackend::Auto:
      if (!options_.keyring.sessionBus) return fromFile(true);
      return fromKeyring(true);
  }
  return fail("unknown secret backend");
}

Result<DataKey> KeyProvider::fromKeyring(bool fallBackToFile) {
  auto found = lookupKeyringKey(options_.keyring);
  switch (found.state) {
    case KeyringLookup::State::Found:
      // Written on each successful lookup too, so a data folder that lacks the marker gets it as
      // soon as the keyring's key is used there.
      writeMarker(options_.dataDir);
      source_ = "keyring";
      log::info("secrets", "the data key comes from the keyring");
      return std::move(*found.key);
    // No fallback here even in Auto: the keyring has an item, and a key file created now would
    // hold a different key.
    case KeyringLookup::State::Unusable:
      return fail(found.error);
    case KeyringLookup::State::Unavailable:
      if (!fallBackToFile) return fail(found.error);
      log::info("secrets", found.error + "; using the key file");
      // Passes true because a keyring that did not answer may still hold the key; fromFile then
      // checks the marker before it creates anything.
      return fromFile(true);
    case KeyringLookup::State::Absent:
      break;
  }
  // The keyring answered and holds no key: adopt the key file's key when
  // there is one, so values sealed with it stay readable.
  auto existing = readKeyFile(keyFilePath(options_.dataDir));
  // A key file that exists but cannot be used ends the set-up, so no fresh key goes into the
  // keyring while the old one might still be recovered.
  if (!existing) return fail(existing.error());
  const bool adopted = existing.value().has_value();
  DataKey key;
  if (adopted) {
    key = *existing.value();
  } else {
    auto fresh = DataKey::random();
    if (!fresh) return fail(fresh.error());
    key = fresh.value();
  }
  auto stored = storeKeyringKey(options_.keyring, key);
  if (!stored) {
    if (!fallBackToFile) return fail(stored.error());
    log::warn("secrets", stored.error() + "; using the key file");
    // Passes false because the keyring has just answered that it holds no key, so the marker need
    // not block a new file. An adopted key is read from its file again; a fresh one is dropped and
    // the file gets its own.
    return fromFile(false);
  }
  // Read back: what the keyring holds is what every later start will use.
  auto back = lookupKeyringKey(options_.keyring);
  // Absent carries no error text, hence the substitute message. Failure here does not fall back to
  // the file, since the keyring accepted a key and may still hold it. On success the key read back
  // is returned, not the local one.
  if (back.state != KeyringLookup::State::Found)
    return fail(back.error.empty() ? "the keyring did not keep the data key" : back.error);
  writeMarker(options_.dataDir);
  source_ = "keyring";
  log::info("secrets", adopted ? "the key file's data key is now kept in the keyring too"
                               : "a new data key is kept in the keyring");
  return std::move(*back.key);
}

Result<DataKey> KeyProvider::fromFile(bool keyringMayHoldKey) {
  const fs::path file = keyFilePath(options_.dataDir);
  auto existing = readKeyFile(file);
  if (!existing) return fail(existing.error());
  // An existing key file is used whatever the marker says. The marker counts only when a new key
  // would have to be made.
  if (!existing.value()) {
    std::error_code ec;
    if (keyringMayHoldKey && fs::exists(keyringMarkerPath(options_.dataDir), ec))
      // A new key here would make what was sealed with the keyring's key
      // unreadable later, and the reverse.
      return fail(
          "the data key is kept in the keyring, which does not answer now; protected values "
          "cannot be used until it does");
    // Looks for the file once more before creating it, so a key made by another process since the
    // check above is used and not replaced.
    auto created = loadOrCreateKeyFile(options_.dataDir);
    if (!created) return fail(created.error());
    source_ = "file";
    return std::move(created.value());
  }
  source_ = "file";
  return std::move(*existing.value());
}

// ---- facility and commands -------------------------------------------------

Result<DataKey> SecretsFacility::key(const fs::path& dataDir, const EnvLookup& env) {
  KeyProvider* provider = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps one provider, and with it one cached key, for the current data folder; a different
    // folder replaces it. The environment is read only when a provider is built, so a later change
    // of the backend setting has no effect on an existing one.
    if (!provider_ || dataDir_ != dataDir) {
      provider_ = std::make_unique<KeyProvider>(keyProviderOptions(dataDir, env));
      dataDir_ = dataDir;
    }
    provider = provider_.get();
  }
  return provider->dataKey();
}

Result<std::string> SecretsFacility::protect(const fs::path& dataDir, const EnvLookup& env,
                                             std::string_view value) {
  auto k = key(dataDir, env);
  if (!k) return fail(k.error());
  return sealSecret(k.value(), value);
}

Result<std::string> SecretsFacility::unprotect(const fs::path& dataDir, const EnvLookup& env,
                                               std::string_view sealed) {
  // A text that is not sealed at all fails without waking the keyring.
  if (sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix) return fail(kNotSealed);
  auto k = key(dataDir, env);
  if (!k) return fail(k.error());
  return openSecret(k.value(), sealed);
}

void registerSecretCommands(Dispatcher& dispatcher) {
  // Both handlers share this object and keep it alive, so a key resolved for one command is
  // already cached for the other. Both are registered as async, since finding the key can wait for
  // a keyring prompt.
  auto facility = std::make_shared<SecretsFacility>();
  dispatcher.add({"secret_protect",
                  {{"value", ArgType::String}},
                  true,
                  [facility](const Call& call) -> CommandResult {
                    auto r = facility->protect(call.host.dataDir(), call.host.env(),
                                               call.args.at("value").get_ref<const std::string&>());
                    if (!r) return fail(r.error());
                    return Reply(Json(std::move(r.value())));
                  }});
  dispatcher.add({"secret_unprotect",
                  {{"sealed", ArgType::String}},
                  true,
                  [facility](const Call& call) -> CommandResult {
                    auto r =
                        facility->unprotect(call.host.dataDir(), call.host.env(),
                                            call.args.at("sealed").get_ref<const std::string&>());
                    if (!r) return fail(r.error());
                    return Reply(Json(std::move(r.value())));
                  }});
}

}  // namespace korvane
