/*
 * Decodes a Base64 document and writes it as a new file in a download folder. saveDownloadFile
 * runs the steps in order: the payload is decoded, the folder is chosen from the environment and
 * created, then the name is cleaned and the bytes are written. A failure at one step returns its
 * error and skips the later ones. Environment and clock come in as callables, and no state is kept
 * between calls.
 */
#include "commands/save_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvane::download {
namespace {

// Length of the white-space code point that starts at `i`, 0 when none.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
  // Past the end this yields 0x100, a value no byte can have, so a sequence cut off at the end of
  // the text never matches.
  auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100U;
  };
  const unsigned c = b(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned d = b(2);
    // The third byte selects U+2000 to U+200A, U+2028, U+2029 or U+202F.
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool isReserved(unsigned char c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      // Bytes from 0x80 up are not reserved, so multi-byte UTF-8 characters in a name stay whole.
      return c < 0x20 || c == 0x7F;
  }
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the part before the first dot counts, without trailing spaces and in upper case: "nul .txt"
// gives "NUL" and "com1.tar.gz" gives "COM1", both device names. "COM0" and "COM10" are not.
bool isDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = upperAscii(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A variable that is set but empty is treated like one that is not set.
std::optional<std::string> nonEmpty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// An environment folder is only used when it is absolute; a relative one
// would land wherever the process happens to run.
std::optional<std::filesystem::path> absoluteEnv(const EnvLookup& env, const char* name) {
  auto v = nonEmpty(env, name);
  if (!v) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::string errnoText(int err) { return std::generic_category().message(err); }

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view trimWhitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = whitespaceAt(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t n = 0;
    // UTF-8 is matched from the back by trying tails of 1 to 3 bytes and accepting one only if a
    // single white-space code point fills it. For a text ending in E2 80 A8, the tails A8 and 80
    // A8 fail and the full three bytes match.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len)
      if (whitespaceAt(text, text.size() - len) == len) {
        n = len;
        break;
      }
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

Result<Bytes> decodePayload(std::string_view base64Data) {
  // The comma is not a Base64 character, so cutting there cannot damage a bare payload:
  // "data:application/pdf;base64,JVBE" and "JVBE" both decode "JVBE".
  if (auto comma = base64Data.find(','); comma != std::string_view::npos)
    base64Data = base64Data.substr(comma + 1);
  auto decoded = decodeBase64(trimWhitespace(base64Data));
  if (!decoded) return fail("Failed to decode file payload: " + decoded.error());
  return decoded;
}

std::string sanitizeFileName(std::string_view filename) {
  // Trimming has to come before the replacement, or a trailing line break would turn into "_"
  // instead of disappearing.
  std::string name(trimWhitespace(filename));
  for (char& c : name)
    if (isReserved(static_cast<unsigned char>(c))) c = '_';
  if (name.empty()) return kDefaultFileName;
  // Runs after the separators are replaced: "../a" is already ".._a" here and needs no prefix,
  // while ".." becomes "_.." and "con.pdf" becomes "_con.pdf".
  if (isDeviceName(name) || name.back() == '.' || name.back() == ' ') name.insert(0, "_");
  return name;
}

std::optional<std::filesystem::path> parseUserDirsDownload(std::string_view text,
                                                           const std::optional<std::string>& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  std::string raw;
  // Reads to the end rather than stopping at the first hit, so the last usable entry wins. Lines
  // that cannot be used are skipped and leave an earlier result in place.
  while (std::getline(lines, raw)) {
    std::string_view line = trimWhitespace(raw);
    if (line.substr(0, kKey.size()) != kKey) continue;
    line = trimWhitespace(line.substr(kKey.size()));
    // Also rejects longer keys that merely begin with the wanted one, because the next character
    // must be "=".
    if (line.empty() || line.front() != '=') continue;
    line = trimWhitespace(line.substr(1));
    std::string value;
    if (!line.empty() && line.front() == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < line.size(); ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (line[i] == '\\' && i + 1 < line.size()) {
          value += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          value += line[i];
        }
      }
      if (!closed) continue;
    } else {
      value = std::string(line);
    }
    std::filesystem::path path;
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      if (!home || home->empty()) continue;
      path = std::filesystem::path(*home);
      std::string rest = value.size() > 6 ? value.substr(6) : std::string();
      // Extra slashes must go, because appending an absolute path would replace the home folder:
      // "$HOME//Docs" leaves "/Docs", which is cut to "Docs" before it is joined.
      rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size()
                                                                     : rest.find_first_not_of('/'));
      if (!rest.empty()) path /= rest;
    } else if (!value.empty() && value.front() == '/') {
      path = value;
    } else {
      continue;
    }
    // Pointing a user folder at the home folder is how it is switched off.
    if (home && !home->empty() &&
        path.lexically_normal() / "" == std::filesystem::path(*home).lexically_normal() / "") {
      // Drops a folder found on an earlier line too. Appending "" in the test gives both sides a
      // trailing separator, so "/home/u" and "/home/u/" compare equal.
      found.reset();
      continue;
    }
    found = path.lexically_normal();
  }
  return found;
}

std::filesystem::path chooseDownloadFolder(const EnvLookup& env,
                                           const std::filesystem::path& appDataFolder) {
  const auto home = absoluteEnv(env, "HOME");
  std::optional<std::filesystem::path> userDirs;
  // When this variable is usable, the file under $HOME/.config is not consulted, even if the one
  // named here does not exist.
  if (auto config = absoluteEnv(env, "XDG_CONFIG_HOME")) {
    userDirs = *config / "user-dirs.dirs";
  } else if (home) {
    userDirs = *home / ".config" / "user-dirs.dirs";
  }
  if (userDirs) {
    std::ifstream in(*userDirs, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      auto homeText = home ? std::optional<std::string>(home->string()) : std::nullopt;
      if (auto downloads = parseUserDirsDownload(text.str(), homeText))
        return *downloads / kSubfolder;
    }
  }
  if (auto profile = absoluteEnv(env, "USERPROFILE")) return *profile / "Downloads" / kSubfolder;
  if (home) return *home / "Downloads" / kSubfolder;
  return appDataFolder;
}

Result<std::filesystem::path> ensureFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // Confirms that the path really is a folder; the error_code overload reports problems through
  // the result instead of throwing.
  if (!std::filesystem::is_directory(folder, ec))
    return fail(std::make_error_code(std::errc::not_a_directory).message());
  return folder;
}

std::string collisionName(std::string_view name, std::int64_t seconds, int counter) {
  std::string stem(name);
  std::optional<std::string> extension;
  // A dot at position 0 does not start an extension, so ".profile" is all stem. Otherwise the last
  // dot splits: "a.tar.gz" gives the stem "a.tar" and the extension "gz".
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = std::string(name.substr(0, dot));
    extension = std::string(name.substr(dot + 1));
  }
  if (stem.empty()) stem = "file";
  std::string out = stem + "_" + std::to_string(seconds);
  // For "report.pdf" at 1700000000, counter 1 gives "report_1700000000.pdf" and counter 2 gives
  // "report_1700000000_2.pdf".
  if (counter >= 2) out += "_" + std::to_string(counter);
  if (extension) out += "." + *extension;
  return out;
}

std::int64_t systemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Result<std::filesystem::path> writeNewFile(const std::filesystem::path& folder,
                                           const std::string& name, const Bytes& bytes,
                                           const Clock& clock) {
  constexpr int kMaxAttempts = 10000;
  std::optional<std::int64_t> seconds;
  // Attempt 0 tries the plain name, attempt 1 adds the seconds and later ones add the counter as
  // well. The clock is read once, so all candidates of a call share the same seconds and differ
  // only in the counter.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string candidate = name;
    if (attempt > 0) {
      if (!seconds) seconds = clock();
      candidate = collisionName(name, *seconds, attempt);
    }
    const auto path = folder / candidate;
    // O_EXCL: a taken name (file, folder or link, even a dangling one) is
    // skipped, never truncated or followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail("Failed to write file: " + errnoText(errno));
    }
    std::size_t done = 0;
    int err = 0;
    // write may take only part of the data, so the loop goes on from `done`. An empty payload
    // skips it and leaves an empty file.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Delayed write errors can surface at close, so its result counts, but it does not hide an
    // earlier error.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());  // no half-written document left behind
      // Uses the saved code, since unlink may have changed errno.
      return fail("Failed to write file: " + errnoText(err));
    }
    return path;
  }
  return fail("Failed to write file: " + errnoText(EEXIST));
}

Result<std::string> saveDownloadFile(const EnvLookup& env,
                                     const std::filesystem::path& appDataFolder,
                                     std::string_view filename, std::string_view base64Data,
                                     const Clock& clock) {
  // Decoding comes first so that a bad payload creates no folder.
  auto bytes = decodePayload(base64Data);
  if (!bytes) return fail(bytes.error());
  auto folder = ensureFolder(chooseDownloadFolder(env, appDataFolder));
  if (!folder) return fail(folder.error());
  auto written = writeNewFile(folder.value(), sanitizeFileName(filename), bytes.value(), clock);
  if (!written) return fail(written.error());
  return written.value().string();
}

}  // namespace korvane::download
