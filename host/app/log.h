// Diagnostic log of the host: one line per entry, to stderr and to a rotating
// file (korvane.log) in the data folder. Secrets are redacted from every line
// before it is written anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
const char* levelName(Level level);

// Replaces credentials in `text` with "[redacted]": the token after "Bearer",
// the value of an Authorization header, and the values of JSON fields, query
// parameters and key=value pairs whose name contains "password", "token",
// "secret" or "authorization" (any case; also inside escaped JSON).
std::string redactSecrets(std::string_view text);

// "2026-01-31T12:00:00.123Z WARN [area] message" with secrets redacted and
// line breaks inside the message written as "\n" so one entry is one line.
std::string formatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view area, std::string_view message);

struct Options {
  std::filesystem::path folder;  // empty: no file
  std::string fileName = "korvane.log";
  std::uintmax_t maxBytes = 1024 * 1024;  // rotate before a line would pass this size
  int keep = 3;                           // korvane.log.1 (newest) .. korvane.log.<keep>
  bool toStderr = true;
  Level minLevel = Level::Info;
};

// A thread-safe sink. The process has one (see configure); tests make their own.
class Logger {
 public:
  explicit Logger(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void write(Level level, std::string_view area, std::string_view message);
  void setMinLevel(Level level);
  [[nodiscard]] std::filesystem::path filePath() const;

 private:
  void openFile();
  void rotate();

  Options options_;
  std::atomic<Level> minLevel_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
  bool fileFailed_ = false;
};

// The process-wide logger. Until configure is called it writes to stderr only.
void configure(Options options);
void setMinLevel(Level level);

void write(Level level, std::string_view area, std::string_view message);
inline void debug(std::string_view area, std::string_view message) {
  write(Level::Debug, area, message);
}
inline void info(std::string_view area, std::string_view message) {
  write(Level::Info, area, message);
}
inline void warn(std::string_view area, std::string_view message) {
  write(Level::Warn, area, message);
}
inline void error(std::string_view area, std::string_view message) {
  write(Level::Error, area, message);
}

}  // namespace korvane::log
