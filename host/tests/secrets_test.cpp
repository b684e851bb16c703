// The secrets facility: sealing and opening, the key file in a temporary
// data folder, the choice of key source on private D-Bus buses (none, one
// with no Secret Service, one whose service never answers, and a real
// gnome-keyring when it is installed), and the two commands through the
// dispatcher.
#include "facilities/secrets.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/base64.h"
#include "app/log.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "tests/fake_shell.h"
#include "tests/private_bus.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::connectTo;
using testing::nameHasOwner;
using testing::privateBusConfig;
using testing::waitForBus;
using namespace std::chrono_literals;
using testing::FakeHost;
using testing::TempDir;

// Fills the key with first, first + 1 and so on: keyOf(0) is 00 01 .. 1f. Keys made from different
// starting values differ in every byte.
DataKey keyOf(unsigned char first) {
  std::array<unsigned char, kDataKeySize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return DataKey::fromBytes(bytes.data(), bytes.size()).value();
}

// Returns an empty string for a file that cannot be opened.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mode is set after writing because a new file's mode is cut by the umask and an existing file
// keeps its old one. chmod gives exactly the mode asked for in both cases.
void writeBytes(const fs::path& p, const std::string& bytes, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), mode);
}

// Follows symbolic links. The mask drops the file type and keeps the permission bits along with
// set-user-ID, set-group-ID and sticky, so an unexpected one of these also fails a comparison. If
// stat fails, the test is marked failed and the result is 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sealed with node:crypto (an independent AES-GCM): key 00 01 .. 1f, nonce
// a0 a1 .. ab. The UI's test double checks the same texts.
TEST(SecretSeal, MatchesKnownAnswers) {
  const DataKey key = keyOf(0);
  // sealSecret picks a new nonce on each call, which would make the output unpredictable; a fixed
  // one makes it comparable with stored text.
  Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(0xa0 + i);
  struct Case {
    std::string plain;
    std::string sealed;
  };
  // The body is base64 of nonce, ciphertext and tag. The 12 nonce bytes fill exactly 16 symbols,
  // which is why the three texts start alike. The empty value still has 12 + 16 = 28 bytes, or 40
  // symbols.
  const Case cases[] = {
      {"", "kvp1:oKGio6SlpqeoqaqrcFDoS+Vp73UW0p1mv8NGfQ=="},
      {"pa55word", "kvp1:oKGio6SlpqeoqaqrlnlJGDKkcNu4PlDGNxFw13Su8aM1DpCB"},
      {"Ad\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91",
       "kvp1:oKGio6Slpqeoqaqrp3y/hGUpnixClRhHljviC1F5NCjWC44bASWzhRc="},
  };
  for (const auto& c : cases) {
    auto sealed = sealSecretWithNonce(key, nonce, c.plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(sealed.value(), c.sealed) << c.plain;
    // Opens the stored text and not the one just sealed, so an error made alike in both directions
    // cannot cancel itself out.
    auto opened = openSecret(key, c.sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value(), c.plain);
  }
}

TEST(SecretSeal, RoundTripsAnyValueWithAFreshNonceEachTime) {
  const DataKey key = keyOf(7);
  // One mebibyte of patterned bytes. The factor is odd, so every run of 256 bytes holds each byte
  // value once, NUL included.
  std::string big(1U << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919 + 3) & 0xFF);
  const std::vector<std::string> values = {
      "",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1XzEifQ.sig",
      "P@ss w\xC3\xB6rd \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91",
      std::string("nul\0inside", 10),
      big,
  };
  for (const auto& v : values) {
    auto sealed = sealSecret(key, v);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    const std::string& text = sealed.value();
    EXPECT_EQ(text.rfind("kvp1:", 0), 0U);
    // Prefix of 5, then base64 of nonce, value and tag. For the 10-byte value with the NUL: (12 +
    // 10 + 16 + 2) / 3 = 13 groups, 13 * 4 = 52 symbols, 57 in all.
    EXPECT_EQ(text.size(), 5 + (12 + v.size() + 16 + 2) / 3 * 4) << v.size();
    // An empty search text is found at position 0 of any string, so the empty value must be left
    // out of this check.
    if (v.size() >= 8) {
      EXPECT_EQ(text.find(v.substr(0, 8)), std::string::npos);
    }
    auto opened = openSecret(key, text);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value(), v) << v.size();

    auto again = sealSecret(key, v);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(again.value(), text) << "two seals of one value must differ";
    // The 16 symbols after the prefix are the 12 nonce bytes and nothing else. Comparing them
    // shows that the nonce itself changed; using one twice with the same key breaks AES-GCM.
    EXPECT_NE(again.value().substr(5, 16), text.substr(5, 16)) << "the nonce must differ";
  }
}

TEST(SecretSeal, RefusesAnythingAlteredOrForeignWithoutEchoingIt) {
  const DataKey key = keyOf(1);
  const std::string plain = "remembered-password-123";
  const std::string sealed = sealSecret(key, plain).value();
  // The value has 23 bytes, so the body has 51: nonce at 0 to 11, ciphertext at 12 to 34, tag at
  // 35 to 50. The offsets in the cases follow from this.
  Bytes raw = decodeBase64(sealed.substr(5)).value();
  // Flips one bit in a copy and encodes it again. The text stays well-formed base64 of the right
  // length, so nothing but the authentication check can refuse it.
  auto altered = [&](std::size_t at) {
    Bytes b = raw;
    b[at] ^= 0x01;
    return "kvp1:" + encodeBase64(b);
  };
  // Three stages of refusal: the prefix is wrong, the body cannot be a sealed value, or the
  // authentication fails. Comparing whole texts also ensures that no part of the value is repeated
  // in them.
  const std::string notSealed = "protected value is not in the \"kvp1:\" format";
  const std::string damaged = "protected value is damaged";
  const std::string notOpened =
      "protected value could not be opened: it was altered or sealed with another key";
  struct Case {
    std::string what;
    std::string text;
    DataKey key;
    std::string error;
  };
  // A body needs at least 12 + 16 = 28 bytes, so 27 is damaged. The one cut by three bytes still
  // has 48 and gets as far as the authentication, which fails. Dropping a single symbol leaves 67,
  // not a multiple of 4, and is caught earlier as damaged.
  const Case cases[] = {
      {"nonce", altered(0), key, notOpened},
      {"nonce end", altered(11), key, notOpened},
      {"ciphertext", altered(12), key, notOpened},
      {"ciphertext end", altered(12 + plain.size() - 1), key, notOpened},
      {"tag", altered(raw.size() - 16), key, notOpened},
      {"tag end", altered(raw.size() - 1), key, notOpened},
      {"cut short", "kvp1:" + encodeBase64(Bytes(raw.begin(), raw.end() - 3)), key, notOpened},
      {"wrong key", sealed, keyOf(2), notOpened},
      {"too short", "kvp1:" + encodeBase64(Bytes(27, 0x41)), key, damaged},
      {"empty body", "kvp1:", key, damaged},
      {"bad base64", "kvp1:" + sealed.substr(5, 8) + "!!!!", key, damaged},
      {"base64 length", sealed.substr(0, sealed.size() - 1), key, damaged},
      {"other version", "kvp2:" + sealed.substr(5), key, notSealed},
      {"capital prefix", "KVP1:" + sealed.substr(5), key, notSealed},
      {"no prefix", sealed.substr(5), key, notSealed},
      {"plain text", plain, key, notSealed},
      {"empty", "", key, notSealed},
  };
  for (const auto& c : cases) {
    auto opened = openSecret(c.key, c.text);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
  }
}

TEST(SecretBackendSetting, ReadsTheThreeNamesAndNothingElse) {
  struct Case {
    std::optional<std::string> text;
    std::optional<SecretBackend> backend;
  };
  // Unset, empty and blank all mean Auto. Case and outer whitespace are ignored, but a space
  // inside a name is not. An unknown name gives nullopt and not Auto, so a caller can tell a
  // misspelt setting from a missing one.
  const Case cases[] = {
      {std::nullopt, SecretBackend::Auto},
      {"", SecretBackend::Auto},
      {" ", SecretBackend::Auto},
      {"auto", SecretBackend::Auto},
      {"keyring", SecretBackend::Keyring},
      {"Keyring ", SecretBackend::Keyring},
      {"file", SecretBackend::File},
      {" FILE\n", SecretBackend::File},
      {"files", std::nullopt},
      {"libsecret", std::nullopt},
      {"key ring", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseSecretBackend(c.text), c.backend) << c.text.value_or("(unset)");
}

// ---- the key file ----------------------------------------------------------

KeyProvider fileProvider(const fs::path& dataDir) {
  // Names the file source outright, so these tests do not depend on whether the machine has a
  // keyring.
  KeyProviderOptions o;
  o.backend = SecretBackend::File;
  o.dataDir = dataDir;
  return KeyProvider(o);
}

class SecretKeyFile : public ::testing::Test {
 protected:
  TempDir tmp;
  // Neither this folder nor "share" above it exists at first, so the provider has to create both
  // and the tests can check the mode of each.
  fs::path dataDir = tmp.path / "share" / "com.varnelportal.korvane";
};

TEST_F(SecretKeyFile, IsCreatedPrivateWhateverTheUmaskAndReusedByTheNextProvider) {
  // With no umask, a file created with default permissions would be open to everybody. The private
  // modes checked below must therefore come from the code itself. The umask belongs to the whole
  // process and is put back before the first assertion that could leave the test.
  const mode_t old = ::umask(0);
  std::string sealed;
  {
    auto first = fileProvider(dataDir);
    auto key = first.dataKey();
    ::umask(old);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(first.source(), "file");
    // Only the sealed text leaves this block. The first provider is gone before the second starts,
    // so the second must get the key from the file.
    sealed = sealSecret(key.value(), "token-abc").value();
  }
  const fs::path file = keyFilePath(dataDir);
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(modeOf(dataDir), 0700U);
  EXPECT_EQ(modeOf(dataDir.parent_path()), 0700U) << "missing parents are private too";
  EXPECT_EQ(fs::file_size(file), 32U);
  // The key and its lock are the two names that may remain; a temporary file left over from the
  // creation would fail here.
  for (const auto& entry : fs::directory_iterator(dataDir))
    EXPECT_TRUE(entry.path().filename() == "secret.key" || entry.path().filename() == "secret.lock")
        << "left behind: " << entry.path();

  auto second = fileProvider(dataDir);
  auto key = second.dataKey();
  ASSERT_TRUE(key.ok()) << key.error();
  auto opened = openSecret(key.value(), sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), "token-abc");
  const std::string bytes = fileBytes(file);
  EXPECT_EQ(DataKey::fromBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                .value(),
            key.value())
      << "the file holds the raw key";
}

TEST_F(SecretKeyFile, ADamagedFileIsRefusedAndNeverReplaced) {
  // Lengths just below and above the required 32 bytes, an empty file, and 44 letters with a line
  // break, which is the length 32 bytes have in base64. Replacing such a file would lose any
  // chance of opening values sealed with the old key.
  const std::vector<std::string> damaged = {"", std::string(31, 'k'), std::string(33, 'k'),
                                            std::string(44, 'A') + "\n"};
  for (const auto& content : damaged) {
    writeBytes(keyFilePath(dataDir), content, 0600);
    // The second try shows that the first failure did not quietly put a new key in place.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto provider = fileProvider(dataDir);
      auto key = provider.dataKey();
      ASSERT_FALSE(key.ok()) << content.size();
      EXPECT_NE(key.error().find("is damaged"), std::string::npos) << key.error();
      EXPECT_EQ(fileBytes(keyFilePath(dataDir)), content) << "left as it was";
    }
    // The creating function gets the same check without a provider around it: a damaged file
    // counts as present and not as missing.
    auto created = loadOrCreateKeyFile(dataDir);
    EXPECT_FALSE(created.ok());
    EXPECT_EQ(fileBytes(keyFilePath(dataDir)), content);
  }
}

TEST_F(SecretKeyFile, AWiderModeIsTightenedAndTheKeyKept) {
  const std::string raw(32, '\x5a');
  // Each of these gives the group or others some access. The file is written again every time
  // because the round before has narrowed it to 0600.
  for (mode_t mode : {0644U, 0666U, 0640U, 0604U, 0660U}) {
    writeBytes(keyFilePath(dataDir), raw, mode);
    auto provider = fileProvider(dataDir);
    auto key = provider.dataKey();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key.value(),
              DataKey::fromBytes(reinterpret_cast<const unsigned char*>(raw.data()), 32).value());
    EXPECT_EQ(modeOf(keyFilePath(dataDir)), 0600U) << std::oct << mode;
  }
}

TEST_F(SecretKeyFile, ASymbolicLinkOrAFileOfAnotherUserIsRefused) {
  // The link's target is a well-formed key of 32 bytes with a private mode, so the link itself is
  // the one thing left to object to.
  const fs::path elsewhere = tmp.path / "elsewhere.key";
  writeBytes(elsewhere, std::string(32, 'e'), 0600);
  fs::create_directories(dataDir);
  fs::create_symlink(elsewhere, keyFilePath(dataDir));
  auto linked = fileProvider(dataDir).dataKey();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();
  EXPECT_TRUE(fs::is_symlink(keyFilePath(dataDir)));

  // The link has to go first: writing through it would change elsewhere.key and leave the link in
  // place.
  fs::remove(keyFilePath(dataDir));
  // Ends the test here for ordinary users; the link checks above have already run by then.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  writeBytes(keyFilePath(dataDir), std::string(32, 'o'), 0600);
  // Root can read the file in spite of its mode, so the refusal has to come from a check of the
  // owner and not from a failed open.
  ASSERT_EQ(::chown(keyFilePath(dataDir).c_str(), 4242, 4242), 0);
  auto foreign = fileProvider(dataDir).dataKey();
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
  EXPECT_EQ(fileBytes(keyFilePath(dataDir)), std::string(32, 'o'));
}

TEST_F(SecretKeyFile, ConcurrentCreatorsAllEndWithTheOneKey) {
  // Straight at the file creation (no folder lock) and through providers.
  for (bool throughProviders : {false, true}) {
    // Each round gets a folder of its own; otherwise the second would simply find the key made in
    // the first.
    const fs::path dir = dataDir / (throughProviders ? "providers" : "direct");
    constexpr int kThreads = 8;
    // Sized before the threads start, and each thread writes just its own slot here and in errors,
    // so no lock is needed.
    std::vector<std::optional<DataKey>> keys(kThreads);
    std::vector<std::string> errors(kThreads);
    // Holds the threads back until all are started, so that they find the file missing at nearly
    // the same moment.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto key = throughProviders ? fileProvider(dir).dataKey() : loadOrCreateKeyFile(dir);
        if (key.ok())
          keys[i] = key.value();
        else
          errors[i] = key.error();
      });
    }
    go = true;
    // Joining also makes the threads' results visible to this one; the slots must not be read
    // earlier.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(keys[i].has_value()) << errors[i];
      // Comparing each key with the first is enough to show that all eight are equal. A thread
      // that overwrote another's file would return a different one.
      EXPECT_EQ(*keys[i], *keys[0]) << i;
    }
    EXPECT_EQ(fs::file_size(keyFilePath(dir)), 32U);
  }
}

// ---- choosing the key source -----------------------------------------------

// A private dbus-daemon on a socket in `root`, without service activation.
class PrivateBus {
 public:
  // Writes the configuration, starts the daemon and waits for the socket. The stream is a
  // temporary, so the file is complete before the daemon reads it. With --nofork the child is the
  // daemon itself, which lets stop() end it by pid. A failed start does not throw; callers ask
  // running() first.
  explicit PrivateBus(const fs::path& root) : socket_(root / "bus") {
    const fs::path config = root / "bus.conf";
    std::ofstream(config) << privateBusConfig(socket_);
    const std::string arg = "--config-file=" + config.string();
    std::vector<std::string> args = {"dbus-daemon", arg, "--nofork"};
    pid_ = spawn(args, {"PATH=/usr/bin:/bin"});
    waitForBus(socket_);
  }
  ~PrivateBus() { stop(pid_); }
  // A copy would hold the same pid, and both destructors would signal and wait for it.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] bool running() const { return pid_ > 0 && fs::exists(socket_); }
  [[nodiscard]] std::string address() const { return "unix:path=" + socket_.string(); }

  // Starts a program with exactly `env` (found on its PATH); stdin from
  // `input` when given. It dies with the process that started it.
  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string* input = nullptr) {
    // exec wants arrays of char pointers that end in null. They point into args and env, which
    // live until the call is over. Building them before fork spares the child from allocating
    // memory, which is risky there if another thread held the allocator's lock.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // -1 marks that there is no input, and both sides test it before touching the pipe.
    int pipeFds[2] = {-1, -1};
    if (input != nullptr && ::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The program's output is thrown away so that it does not mix with the test's own.
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
      }
      // The child must give up its copy of the write end. While that stays open, reading stdin
      // would not come to an end even after the parent has closed its side.
      if (pipeFds[0] >= 0) {
        ::dup2(pipeFds[0], STDIN_FILENO);
        ::close(pipeFds[1]);
      }
      ::execvpe(argv[0], argv.data(), envp.data());
      // Reached only when exec failed. _Exit skips exit handlers and the flushing of buffers
      // copied from the parent, which would otherwise run twice. 127 is what shells return for a
      // command that is not found.
      std::_Exit(127);
    }
    // The parent writes the input and closes its end, which the child sees as end of file. If fork
    // failed, both ends are still closed and -1 is returned.
    if (pipeFds[0] >= 0) {
      ::close(pipeFds[0]);
      if (pid > 0 && ::write(pipeFds[1], input->data(), input->size()) < 0) {
        // the child then reads an empty password and the test reports it
      }
      ::close(pipeFds[1]);
    }
    return pid;
  }
  // Takes the pid by reference and sets it to -1, so an explicit stop followed by the destructor
  // does nothing the second time. The test for positive values matters because kill with -1 would
  // signal every process it may. waitpid reaps the child and returns once it has ended.
  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

// Searches the PATH of the test process through the shell; status 0 means the program was found.
bool haveProgram(const char* name) {
  return ::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Owns the Secret Service's name on a bus and swallows every call: a keyring
// that hangs.
class SilentSecretService {
 public:
  // The filter is installed before the name is requested, so no call to the service can arrive in
  // between and get an answer. Without a connection owned() stays false.
  explicit SilentSecretService(const std::string& address) : bus_(connectTo(address)) {
    if (bus_ == nullptr) return;
    g_dbus_connection_add_filter(
        bus_,
        +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          // Returning null drops the message, and the filter has to release it because it was
          // given ownership. A dropped call gets no error reply either, so the caller can only
          // wait. Other messages pass, among them the bus's reply to the name request below.
          if (incoming &&
              g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    owned_ = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Closing the connection makes the bus give up the name along with it.
  ~SilentSecretService() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;
  [[nodiscard]] bool owned() const { return owned_; }

 private:
  // Null when the connection failed; the constructor and the destructor both check for that.
  GDBusConnection* bus_;
  bool owned_ = false;
};

// Short limits keep the cases with a silent or locked keyring quick. The 500 ms also appear in the
// error text that one case expects, so the two must change together.
KeyProviderOptions options(SecretBackend backend, const fs::path& dataDir, bool sessionBus) {
  KeyProviderOptions o;
  o.backend = backend;
  o.dataDir = dataDir;
  o.keyring.sessionBus = sessionBus;
  o.keyring.answerTimeout = 500ms;
  o.keyring.promptTimeout = 5s;
  return o;
}

// libsecret talks to the process's own session bus, which GLib keeps once
// connected: each scenario on a bus runs as a child process of its own, with
// HOME and the XDG folders in a temporary folder. An empty answer is success.
[[noreturn]] void runScenario(const std::function<std::string(const fs::path&)>& scenario) {
  ::alarm(60);  // a call that blocks ends the child instead of hanging the run
  // Declared outside the block because it is needed after it. The block itself is there for
  // TempDir: _Exit runs no destructors, so the folder has to be removed before that call.
  std::string problem;
  {
    TempDir tmp;
    const fs::path home = tmp.path / "home";
    fs::create_directories(home / ".local/share");
    fs::create_directories(tmp.path / "runtime");
    ::chmod((tmp.path / "runtime").c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (tmp.path / "runtime").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    // At this point no bus address is set and the runtime folder is a temporary one, so the
    // scenario reaches no desktop session unless it sets an address itself.
    problem = scenario(tmp.path);
    // The bus may go away before the child: GLib must not end it for that.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
  }
  if (!problem.empty()) std::fprintf(stderr, "SCENARIO FAILED: %s\n", problem.c_str());
  // The exit code is the whole result for the parent, which expects 0; the text on stderr says why
  // it was 1.
  std::_Exit(problem.empty() ? 0 : 1);
}

struct SecretKeySource : ::testing::Test {
  // In this style the child runs the test program anew up to the EXPECT_EXIT, where a plain fork
  // would inherit the parent's GLib state and lose its threads. It must be set before the test
  // body starts.
  SecretKeySource() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void SetUp() override {
    if (!haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  }
};

TEST_F(SecretKeySource, WithoutAnAnsweringKeyringAutoUsesTheFileAndKeyringModeFails) {
  EXPECT_EXIT(runScenario([](const fs::path& root) -> std::string {
                const fs::path dataDir = root / "data";
                PrivateBus bus(root);
                if (!bus.running()) return "dbus-daemon did not start";
                // Declared after the bus and so destroyed before it. It stays empty until the last
                // case fills it, because the case before uses the same bus and needs the name to
                // be free.
                std::unique_ptr<SilentSecretService> silent;
                struct Case {
                  // Without an address the session bus is switched off in the options. `before`
                  // runs just ahead of the providers, and keyringError is a part of the expected
                  // text and not the whole.
                  std::string what;
                  std::optional<std::string> address;
                  std::function<void()> before;
                  std::string keyringError;
                };
                // The order counts: the cases share one data folder, so the key file made in the
                // first must serve the other three, and the silent service stays once it is
                // started.
                const Case cases[] = {
                    {"no session bus", std::nullopt, [] {}, "DBUS_SESSION_BUS_ADDRESS is not set"},
                    {"no bus behind the address", "unix:path=" + (root / "nobus").string(), [] {},
                     "the keyring is not available (no session bus"},
                    {"a bus without a Secret Service", bus.address(), [] {},
                     "the keyring is not available ("},
                    {"a Secret Service that never answers", bus.address(),
                     [&] { silent = std::make_unique<SilentSecretService>(bus.address()); },
                     "no answer within 500 ms"},
                };
                std::optional<DataKey> fileKey;
                for (const auto& c : cases) {
                  c.before();
                  // Without the name, the last case would only repeat the one before it.
                  if (silent && !silent->owned()) return "the silent service did not get its name";
                  if (c.address) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address->c_str(), 1);
                  const bool sessionBus = c.address.has_value();
                  const auto started = std::chrono::steady_clock::now();
                  KeyProvider automatic(options(SecretBackend::Auto, dataDir, sessionBus));
                  auto key = automatic.dataKey();
                  if (!key) return c.what + ": auto failed: " + key.error();
                  if (automatic.source() != "file")
                    return c.what + ": auto used " + automatic.source();
                  // The first case creates the key; a different one later would mean that the file
                  // was replaced or passed over.
                  if (!fileKey) fileKey = key.value();
                  if (!(key.value() == *fileKey)) return c.what + ": a second key file key";

                  // A key file exists by now, yet the keyring mode must fail and not fall back to
                  // it.
                  KeyProvider keyring(options(SecretBackend::Keyring, dataDir, sessionBus));
                  auto refused = keyring.dataKey();
                  if (refused) return c.what + ": the keyring mode found a key";
                  if (refused.error().find(c.keyringError) == std::string::npos)
                    return c.what + ": " + refused.error();
                  // The time covers both providers. Each may wait 500 ms for the silent service,
                  // so the limit leaves room for a slow machine but not for a wait without a
                  // timeout.
                  if (std::chrono::steady_clock::now() - started > 2500ms)
                    return c.what + ": too slow";
                }
                if (fs::exists(keyringMarkerPath(dataDir))) return "a keyring marker was written";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(SecretKeySourceMarker, AutoRefusesANewKeyFileWhenTheKeyringHoldsTheKeyButIsAway) {
  TempDir tmp;
  const fs::path dataDir = tmp.path / "data";
  // Imitates a data folder whose key was stored in a keyring earlier: the marker is there, but no
  // key file.
  writeBytes(keyringMarkerPath(dataDir), "kept in the keyring\n", 0600);
  // Auto without a session bus: the keyring cannot answer.
  KeyProvider automatic(options(SecretBackend::Auto, dataDir, false));
  auto key = automatic.dataKey();
  ASSERT_FALSE(key.ok());
  // A new key in a file could not open what was sealed with the one in the keyring, so auto
  // reports the problem instead.
  EXPECT_NE(key.error().find("kept in the keyring"), std::string::npos) << key.error();
  EXPECT_FALSE(fs::exists(keyFilePath(dataDir))) << "no second key was made";

  // Asked for the file explicitly, the file is made.
  KeyProvider file(options(SecretBackend::File, dataDir, false));
  ASSERT_TRUE(file.dataKey().ok());
  EXPECT_TRUE(fs::exists(keyFilePath(dataDir)));
  // With a key file present, auto uses it while the keyring is away.
  auto again = KeyProvider(options(SecretBackend::Auto, dataDir, false)).dataKey();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), file.dataKey().value());
}

// A real Secret Service: gnome-keyring on a private bus, with its keyrings in
// the scenario's temporary folder and a login keyring unlocked at start.
class PrivateKeyring {
 public:
  // Must be built inside runScenario, which sets the variables read here with getenv. The daemon
  // gets exactly these variables, so it keeps its files in the temporary folder and joins the
  // private bus.
  PrivateKeyring(const fs::path& root, const std::string& busAddress) {
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        std::string("HOME=") + std::getenv("HOME"),
        std::string("XDG_DATA_HOME=") + std::getenv("XDG_DATA_HOME"),
        std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME"),
        std::string("XDG_CACHE_HOME=") + std::getenv("XDG_CACHE_HOME"),
        std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR"),
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
    };
    (void)root;
    const std::string password = "korvane-test";
    // The password goes in through stdin, which --unlock reads, and spawn closes the pipe behind
    // it. --foreground keeps the daemon as the direct child, so its pid is the one to stop.
    pid_ = PrivateBus::spawn(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
        &password);
    // Connects by address, since DBUS_SESSION_BUS_ADDRESS is set only after this constructor has
    // returned.
    GDBusConnection* watcher = connectTo(busAddress);
    if (watcher == nullptr) return;
    // Asks up to 200 times with 25 ms between, about 5 s. Owning the name is the sign that the
    // service can be called.
    for (int i = 0; i < 200 && !up_; ++i) {
      up_ = nameHasOwner(watcher, "org.freedesktop.secrets");
      if (!up_) std::this_thread::sleep_for(25ms);
    }
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
  }
  ~PrivateKeyring() { stop(); }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  [[nodiscard]] bool up() const { return up_; }
  // Public so that a test can take the keyring away in the middle of a scenario; the destructor
  // then finds nothing left to stop.
  void stop() { PrivateBus::stop(pid_); }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

struct SecretKeyring : ::testing::Test {
  SecretKeyring() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void SetUp() override {
    if (!haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (!haveProgram("gnome-keyring-daemon"))
      GTEST_SKIP() << "no Secret Service to test against (gnome-keyring is not installed)";
  }
};

// Runs `body` with a private bus and keyring as the session's.
[[noreturn]] void withKeyring(
    const std::function<std::string(const fs::path&, PrivateKeyring&)>& body) {
  runScenario([&](const fs::path& root) -> std::string {
    PrivateBus bus(root);
    if (!bus.running()) return "dbus-daemon did not start";
    // Built after the bus it talks to, and therefore stopped before it.
    PrivateKeyring keyring(root, bus.address());
    if (!keyring.up()) return "gnome-keyring-daemon did not come up";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    return body(root, keyring);
  });
}

KeyringOptions sessionKeyring() {
  // For looking into the keyring directly, without a KeyProvider. The answer timeout keeps its
  // default.
  KeyringOptions o;
  o.sessionBus = true;
  o.promptTimeout = 5s;
  return o;
}

TEST_F(SecretKeyring, AFreshKeyIsStoredOnceAndFoundByEveryLaterProvider) {
  EXPECT_EXIT(withKeyring([](const fs::path& root, PrivateKeyring& keyring) -> std::string {
                auto before = lookupKeyringKey(sessionKeyring());
                // Absent means that the keyring answered and holds no key. Without this check, a
                // key left from elsewhere could pass for the one stored below.
                if (before.state != KeyringLookup::State::Absent)
                  return "not empty: " + before.error;
                const fs::path dir = root / "data";
                KeyProvider first(options(SecretBackend::Keyring, dir, true));
                auto key = first.dataKey();
                if (!key) return "keyring mode: " + key.error();
                if (first.source() != "keyring") return "source " + first.source();
                if (fs::exists(keyFilePath(dir))) return "the keyring mode made a key file";
                // The marker is what later tells auto mode that the key lives in the keyring, even
                // when the keyring gives no answer.
                if (!fs::exists(keyringMarkerPath(dir))) return "no marker";
                const std::string sealed = sealSecret(key.value(), "bearer-xyz").value();

                auto found = lookupKeyringKey(sessionKeyring());
                if (found.state != KeyringLookup::State::Found) return "lookup: " + found.error;
                if (!(*found.key == key.value())) return "the keyring holds another key";
                // Both modes must find the stored key and not make another; opening the earlier
                // sealed text proves it.
                for (auto backend : {SecretBackend::Auto, SecretBackend::Keyring}) {
                  KeyProvider later(options(backend, dir, true));
                  auto again = later.dataKey();
                  if (!again) return "later: " + again.error();
                  if (later.source() != "keyring") return "later source " + later.source();
                  auto opened = openSecret(again.value(), sealed);
                  if (!opened || opened.value() != "bearer-xyz") return "later cannot open";
                }

                // The keyring goes away: auto makes no second key in a file.
                keyring.stop();
                // Neither keyring nor key file is there now, just the marker, so auto has to fail.
                auto away = KeyProvider(options(SecretBackend::Auto, dir, true)).dataKey();
                if (away) return "auto found a key with the keyring away";
                if (away.error().find("kept in the keyring") == std::string::npos)
                  return "away: " + away.error();
                if (fs::exists(keyFilePath(dir))) return "a key file was made";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretKeyring, AutoAdoptsAnExistingKeyFileSoOldValuesStayReadable) {
  EXPECT_EXIT(withKeyring([](const fs::path& root, PrivateKeyring& keyring) -> std::string {
                const fs::path dir = root / "data";
                // Starts as on a machine that had no keyring so far: the key is in the file and
                // values are already sealed with it.
                auto fileKey = loadOrCreateKeyFile(dir);
                if (!fileKey) return fileKey.error();
                const std::string sealed = sealSecret(fileKey.value(), "old-password").value();

                KeyProvider automatic(options(SecretBackend::Auto, dir, true));
                auto key = automatic.dataKey();
                if (!key) return "auto: " + key.error();
                if (automatic.source() != "keyring") return "source " + automatic.source();
                // Auto copies the file's key into the keyring instead of making a new one there.
                // The file stays, which the last part of this test relies on.
                if (!(key.value() == fileKey.value())) return "the file's key was not adopted";
                if (!fs::exists(keyFilePath(dir))) return "the key file went";
                auto stored = lookupKeyringKey(sessionKeyring());
                if (stored.state != KeyringLookup::State::Found) return "lookup: " + stored.error;
                if (!(*stored.key == fileKey.value())) return "the keyring holds another key";

                // With the keyring away the file still opens the same values.
                keyring.stop();
                // Unlike in the test before, auto succeeds without the keyring, because the key
                // file is still there and holds the same key.
                auto away = KeyProvider(options(SecretBackend::Auto, dir, true)).dataKey();
                if (!away) return "away: " + away.error();
                auto opened = openSecret(away.value(), sealed);
                if (!opened || opened.value() != "old-password")
                  return "the old value cannot be opened";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretKeyring, ALockedKeyringFailsAndIsNotReplacedByAKeyFile) {
  EXPECT_EXIT(withKeyring([](const fs::path& root, PrivateKeyring&) -> std::string {
                const fs::path dir = root / "data";
                // Puts a key into the keyring first, so that there is something to be locked away.
                auto key = KeyProvider(options(SecretBackend::Keyring, dir, true)).dataKey();
                if (!key) return "keyring mode: " + key.error();
                // Lock the collection that holds the key; nobody is there to unlock it.
                GError* raw = nullptr;
                // The calls share one error pointer, which GLib requires to be null on entry. That
                // holds because each failure returns at once.
                SecretService* service =
                    secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
                if (service == nullptr) return std::string("service: ") + raw->message;
                SecretCollection* collection = secret_collection_for_alias_sync(
                    service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
                if (collection == nullptr) return std::string("collection: ") + raw->message;
                // A list of one element on the stack, so there is no list to free afterwards.
                GList one{collection, nullptr, nullptr};
                const gint locked = secret_service_lock_sync(service, &one, nullptr, nullptr, &raw);
                g_object_unref(collection);
                g_object_unref(service);
                // The call returns how many objects it locked. Anything but 1 would leave the key
                // readable and the checks below without meaning.
                if (locked != 1) return "the collection was not locked";

                KeyringOptions quick = sessionKeyring();
                // Nobody will answer a request to unlock, so the wait for one is kept to a second.
                quick.promptTimeout = 1s;
                auto found = lookupKeyringKey(quick);
                // Absent would be the wrong answer here: it stands for a keyring without a key, in
                // which case a new one may be made.
                if (found.state != KeyringLookup::State::Unusable)
                  return "a locked key is not unusable: " + found.error;
                auto o = options(SecretBackend::Auto, dir, true);
                o.keyring.promptTimeout = 1s;
                auto automatic = KeyProvider(o).dataKey();
                if (automatic) return "auto found a key in a locked keyring";
                // This text differs from the one for a keyring that is away, so the two situations
                // can be told apart.
                if (automatic.error().find("cannot be read") == std::string::npos)
                  return "auto: " + automatic.error();
                if (fs::exists(keyFilePath(dir))) return "a key file was made";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

// ---- the commands ------------------------------------------------------------

class SecretCommands : public ::testing::Test {
 protected:
  // The fake environment selects the key file, so the commands leave the keyring of the person
  // running the tests alone.
  SecretCommands() : fake(std::map<std::string, std::string>{{"KORVANE_SECRET_BACKEND", "file"}}) {}
  void SetUp() override { registerAllCommands(dispatcher); }

  // invokeNow hands back the result directly, although both commands are registered as
  // asynchronous.
  CommandResult call(const std::string& name, const Json& args) {
    return dispatcher.invokeNow(name, args, fake.host);
  }

  FakeHost fake;
  Dispatcher dispatcher;
};

TEST_F(SecretCommands, AreRegisteredAsAsynchronousCommands) {
  for (const char* name : {"secret_protect", "secret_unprotect"}) {
    const CommandEntry* entry = dispatcher.find(name);
    ASSERT_NE(entry, nullptr) << name;
    // Getting the key can mean waiting for a keyring to answer or for a prompt, so the commands
    // must not be marked as immediate.
    EXPECT_TRUE(entry->async) << name;
    EXPECT_FALSE(entry->databaseLane) << name;
  }
}

TEST_F(SecretCommands, ProtectAndUnprotectRoundTripWithTheKeyFileInTheDataFolder) {
  // The empty value, one with a non-ASCII letter, and a long one that shows no small size limit
  // applies.
  const std::vector<std::string> values = {"", "s3cret-p\xC3\xA1ss", std::string(70000, 'x')};
  for (const auto& v : values) {
    auto sealed = call("secret_protect", {{"value", v}});
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    ASSERT_TRUE(sealed.value().value.is_string());
    const std::string text = sealed.value().value.get<std::string>();
    EXPECT_EQ(text.rfind("kvp1:", 0), 0U);
    auto opened = call("secret_unprotect", {{"sealed", text}});
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().value, Json(v));
  }
  // The first protect call created this file; nothing in the test did so itself.
  const fs::path file = fake.host.dataDir() / "secret.key";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600U);

  // A second dispatcher (a restart) opens what the first sealed.
  const std::string sealed =
      call("secret_protect", {{"value", "kept"}}).value().value.get<std::string>();
  // Shares nothing with the first dispatcher but the host, and through it the data folder with the
  // key file.
  Dispatcher restarted;
  registerSecretCommands(restarted);
  auto opened = restarted.invokeNow("secret_unprotect", {{"sealed", sealed}}, fake.host);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().value, "kept");
}

TEST_F(SecretCommands, FailuresArePlainTextsThatHoldNoValue) {
  const std::string value = "Sup3r-Secret-Password";
  const std::string sealed =
      call("secret_protect", {{"value", value}}).value().value.get<std::string>();
  std::string tampered = sealed;
  // Position 10 lies in the nonce part of the body. Swapping in another valid symbol keeps the
  // base64 correct, so the authentication has to catch it, and the choice between two letters
  // guarantees a real change.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // Sends the log to a folder of its own at debug level, so that its text can be searched for the
  // value afterwards. It is set up after the first sealing, so it covers the failing calls.
  log::Options logOptions;
  logOptions.folder = fake.tmp.path / "logs";
  logOptions.toStderr = false;
  logOptions.minLevel = log::Level::Debug;
  log::configure(logOptions);
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The plain password appears in several arguments, in the wrong place or of the wrong type. The
  // expected texts name the command and the key, but do not repeat what was passed.
  const Case cases[] = {
      {"secret_unprotect",
       {{"sealed", tampered}},
       "protected value could not be opened: it was altered or sealed with another key"},
      {"secret_unprotect", {{"sealed", value}}, "protected value is not in the \"kvp1:\" format"},
      {"secret_unprotect", {{"sealed", "kvp1:" + value}}, "protected value is damaged"},
      {"secret_unprotect", Json::object(),
       "command secret_unprotect: invalid args: missing required key `sealed`"},
      {"secret_unprotect",
       {{"sealed", 12}},
       "command secret_unprotect: invalid args: `sealed` must be a string"},
      {"secret_protect", Json::object(),
       "command secret_protect: invalid args: missing required key `value`"},
      {"secret_protect",
       {{"value", Json::array({value})}},
       "command secret_protect: invalid args: `value` must be a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // A damaged key file: the error names the file, never a value.
  writeBytes(fake.host.dataDir() / "secret.key", "short", 0600);
  // A new registration, so the changed file has to be read whatever the first dispatcher still
  // holds.
  Dispatcher restarted;
  registerSecretCommands(restarted);
  auto r = restarted.invokeNow("secret_protect", {{"value", value}}, fake.host);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("is damaged"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find(value), std::string::npos);

  // Turns logging away from the folder before its files are read.
  log::configure(log::Options{});
  std::string logged;
  for (const auto& entry : fs::directory_iterator(fake.tmp.path / "logs"))
    logged += fileBytes(entry.path());
  // Shows that the failure was logged at all; the two searches below would also succeed on an
  // empty log.
  EXPECT_NE(logged.find("secret.key"), std::string::npos) << "the log says what happened";
  EXPECT_EQ(logged.find(value), std::string::npos);
  // Looks for a piece of the sealed body after the prefix, so a log line that shortened the text
  // would still be noticed.
  EXPECT_EQ(logged.find(sealed.substr(5, 20)), std::string::npos);
}

}  // namespace
}  // namespace korvane
