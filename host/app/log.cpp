/*
 * Turns log calls into single redacted lines and appends them to stderr and a size-limited file.
 * The free functions fetch the current Logger under a global mutex, then call it with that mutex
 * released. Logger::write filters by level, formats and redacts the line, and then takes the
 * logger's own mutex for output. The file is opened by the first line that needs it and rotated
 * before a line that would pass the limit. If opening fails, that logger stops trying and goes on
 * without a file.
 */
#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <ctime>
#include <memory>
#include <utility>

namespace korvane::log {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Names whose values are credentials, matched anywhere inside a key.
constexpr std::array<std::string_view, 4> kSecretWords = {"password", "token", "secret",
                                                          "authorization"};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers only the letters of `text`, so `word` must already be in lower case. A word that would
// run past the end does not match.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lowerAscii(text[at + k]) != word[k]) return false;
  return true;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool isKeyChar(char c) { return isAlnum(c) || c == '_' || c == '-' || c == '.'; }

// RFC 6750 b64token characters.
bool isTokenChar(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=';
}

// Quotes and the backslash count as ends so that a bare value inside a JSON string stops before
// the closing quote, escaped or not. In "token=abc&x=1" the value ends at the ampersand.
bool endsBareValue(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '&':
    case ',':
    case ';':
    case '}':
    case ']':
    case ')':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '#':
    case '\\':
      return true;
    default:
      return false;
  }
}

// Line breaks are not skipped, so a name at the end of one line never takes its value from the
// next.
std::size_t skipBlanks(std::string_view text, std::size_t j) {
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
  return j;
}

std::size_t skipToken(std::string_view text, std::size_t j) {
  while (j < text.size() && isTokenChar(text[j])) ++j;
  return j;
}

// Writes the redacted form of the value starting at `j` (just after the
// separator and blanks) and returns where scanning resumes.
std::size_t redactValue(std::string_view text, std::size_t j, bool headerForm, std::string& out) {
  const std::size_t n = text.size();
  if (j >= n) return j;
  if (text[j] == '"') {  // JSON string, escape aware
    std::size_t k = j + 1;
    while (k < n && text[k] != '"') k += (text[k] == '\\') ? 2 : 1;
    out += '"';
    out += kRedacted;
    if (k < n) out += '"';
    // A backslash as the last character moves k to n + 1, so an unterminated string is caught by k
    // < n and the result is held at n.
    return k < n ? k + 1 : n;
  }
  if (text[j] == '\\' && j + 1 < n && text[j + 1] == '"') {  // JSON inside a JSON string
    std::size_t k = text.find("\\\"", j + 2);
    out += "\\\"";
    out += kRedacted;
    // With no closing quote the rest of the text counts as the value and is dropped.
    if (k == std::string_view::npos) return n;
    out += "\\\"";
    return k + 2;
  }
  if (text[j] == '\'') {
    std::size_t k = text.find('\'', j + 1);
    out += '\'';
    out += kRedacted;
    if (k == std::string_view::npos) return n;
    out += '\'';
    return k + 1;
  }
  if (headerForm) {  // "Authorization: <scheme> <credentials>" runs to the end of the line
    std::size_t k = j;
    while (k < n && text[k] != '\r' && text[k] != '\n') ++k;
    if (k > j) out += kRedacted;
    return k;
  }
  if (text[j] == '{' || text[j] == '[') return j;
  std::size_t k = j;
  while (k < n && !endsBareValue(text[k])) ++k;
  // An empty value, as in "token=&x=1", gets no placeholder.
  if (k == j) return j;
  // "token=Bearer abc": the scheme word is not the secret, the next word is.
  std::string_view word = text.substr(j, k - j);
  if ((word.size() == 6 && startsWithNoCase(word, 0, "bearer")) ||
      (word.size() == 5 && startsWithNoCase(word, 0, "basic"))) {
    // In "token=Bearer abc&x=1" the word ends at 12, the blank at 13 and the credential at 16, so
    // scanning resumes at the ampersand. Without a blank and a following token, only the word
    // itself is replaced.
    std::size_t t = skipBlanks(text, k);
    std::size_t e = skipToken(text, t);
    if (t > k && e > t) k = e;
  }
  out += kRedacted;
  return k;
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

// Scans left to right, copying plain characters and handing the values of secret names to
// redactValue. Every pass moves i forward, so the loop ends. In "access_token=abc" the part
// "access_" is copied one character at a time, then "token" matches at 7 and the value is
// replaced.
std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::string_view word;
    // The four words start with different letters, so at most one can match at a position and
    // their order does not matter.
    for (auto w : kSecretWords)
      if (startsWithNoCase(text, i, w)) {
        word = w;
        break;
      }
    if (!word.empty()) {
      std::size_t j = i + word.size();
      while (j < n && isKeyChar(text[j])) ++j;  // access_token, passwordConfirm
      // Steps over the quote that closes a JSON key; the escaped form takes two characters.
      if (j < n && (text[j] == '"' || text[j] == '\'')) {
        ++j;
      } else if (j + 1 < n && text[j] == '\\' && text[j + 1] == '"') {
        j += 2;
      }
      j = skipBlanks(text, j);
      if (j < n && (text[j] == ':' || text[j] == '=')) {
        // Only the colon form is a header whose value may contain blanks; "authorization=" follows
        // the bare value rule.
        const bool header = word == "authorization" && text[j] == ':';
        j = skipBlanks(text, j + 1);
        out.append(text.substr(i, j - i));
        i = redactValue(text, j, header, out);
      } else {
        // No separator follows, so this is ordinary prose such as "token expired" and is kept.
        out.append(text.substr(i, j - i));
        i = j;
      }
      continue;
    }
    // The character before must not be a letter or digit, so the word is not matched inside a
    // longer one. The test for i == 0 comes first because it guards text[i - 1].
    if (startsWithNoCase(text, i, "bearer") && (i == 0 || !isAlnum(text[i - 1]))) {
      std::size_t j = skipBlanks(text, i + 6);
      std::size_t k = skipToken(text, j);
      if (j > i + 6 && k > j) {
        out.append(text.substr(i, j - i));
        out += kRedacted;
        i = k;
        continue;
      }
      out.append(text.substr(i, 6));
      i += 6;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string formatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view area, std::string_view message) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(millis / 1000);
  // Division truncates towards zero, so times before 1970 need one second less. For -1 ms, secs
  // goes from 0 to -1 and ms becomes 999, giving 23:59:59.999.
  if (millis < 0 && millis % 1000 != 0) --secs;
  const int ms = static_cast<int>(((millis % 1000) + 1000) % 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Seven ints of up to 11 characters, seven separators and the final zero need 85 bytes at most.
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);

  std::string line = stamp;
  line += ' ';
  line += levelName(level);
  line += " [";
  line += area;
  line += "] ";
  line += message;
  // Redaction must come before line breaks are escaped, because a header value ends at a real line
  // break. Escaped first, the value would swallow the rest of the entry.
  std::string redacted = redactSecrets(line);
  std::string oneLine;
  oneLine.reserve(redacted.size());
  for (char c : redacted) {
    if (c == '\n') {
      oneLine += "\\n";
    } else if (c == '\r') {
      oneLine += "\\r";
    } else {
      oneLine += c;
    }
  }
  return oneLine;
}

// minLevel_ reads the member, not the moved-from parameter; this relies on options_ being declared
// first.
Logger::Logger(Options options) : options_(std::move(options)), minLevel_(options_.minLevel) {}

Logger::~Logger() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path Logger::filePath() const {
  if (options_.folder.empty()) return {};
  return options_.folder / options_.fileName;
}

void Logger::setMinLevel(Level level) { minLevel_ = level; }

// Runs with mutex_ held, from write or rotate. It either sets file_ and size_ or sets fileFailed_,
// which is not reset, so write does not try again.
void Logger::openFile() {
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  const auto path = filePath();
  // Only the owner may read the file, each write goes to its end, and programs started with exec
  // do not inherit the descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    // When fdopen fails, no FILE owns the descriptor, so it is closed here.
    if (fd >= 0) ::close(fd);
    fileFailed_ = true;
    std::fprintf(stderr, "[log] cannot open %s; logging to stderr only\n", path.c_str());
    return;
  }
  struct stat st {};
  // Starting from the existing length makes the limit hold across restarts.
  size_ = (::fstat(fd, &st) == 0) ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void Logger::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
  const auto base = filePath();
  auto numbered = [&](int k) {
    auto p = base;
    p += "." + std::to_string(k);
    return p;
  };
  std::error_code ec;
  if (options_.keep <= 0) {
    std::filesystem::remove(base, ec);
  } else {
    std::filesystem::remove(numbered(options_.keep), ec);
    for (int k = options_.keep - 1; k >= 1; --k)
      std::filesystem::rename(numbered(k), numbered(k + 1), ec);
    std::filesystem::rename(base, numbered(1), ec);
  }
  openFile();
}

void Logger::write(Level level, std::string_view area, std::string_view message) {
  if (level < minLevel_.load()) return;
  std::string line = formatLine(std::chrono::system_clock::now(), level, area, message);
  line += '\n';
  // Formatting is done before the lock; from here on the lock keeps entries whole and guards
  // file_, size_ and fileFailed_.
  std::lock_guard<std::mutex> lock(mutex_);
  if (options_.toStderr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (options_.folder.empty()) return;
  if (file_ == nullptr && !fileFailed_) openFile();
  if (file_ == nullptr) return;
  // An empty file is not rotated, so a single line longer than maxBytes is still written.
  if (size_ > 0 && size_ + line.size() > options_.maxBytes) {
    rotate();
    // rotate reopens the file, which can fail and leave file_ null.
    if (file_ == nullptr) return;
  }
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  std::fflush(file_);
}

namespace {

std::mutex& globalMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Logger>& globalLogger() {
  static std::shared_ptr<Logger> logger = std::make_shared<Logger>(Options{});
  return logger;
}

// Returns a copy of the pointer, so a logger replaced by configure stays alive until writes
// already using it are done.
std::shared_ptr<Logger> current() {
  std::lock_guard<std::mutex> lock(globalMutex());
  return globalLogger();
}

}  // namespace

void configure(Options options) {
  auto next = std::make_shared<Logger>(std::move(options));
  std::lock_guard<std::mutex> lock(globalMutex());
  globalLogger() = std::move(next);
}

// Changes the current logger only; a later configure starts from the level in its own options.
void setMinLevel(Level level) { current()->setMinLevel(level); }

void write(Level level, std::string_view area, std::string_view message) {
  current()->write(level, area, message);
}

}  // namespace korvane::log
