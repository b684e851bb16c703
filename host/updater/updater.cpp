/*
 * Registers the commands that download, pause and cancel an installer update, and takes a download
 * through to installation. Updater::download claims the host's in-progress flag and builds a
 * DownloadRun, which resumes or starts the partial file, makes the HTTP attempts, falls back to an
 * external curl and ends in verifyAndInstall. During an attempt, streamGet calls back into
 * onResponse and onChunk, while pause and cancel requests arrive from other calls through the
 * host's atomic flags. The format and SHA-256 checks come before the file gets its installer name
 * and the hand-over starts; a started hand-over then schedules the exit of the process.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/config.h"
#include "app/host_context.h"
#include "app/log.h"
#include "app/text.h"
#include "commands/dispatcher.h"
#include "facilities/http.h"
#include "facilities/remote_size.h"
#include "updater/handover.h"
#include "updater/transfer.h"

extern char** environ;

namespace korvane {
namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kConnecting = "Connecting to Varnel Korvane release server...";
constexpr const char* kDownloading = "Downloading Varnel Korvane installer...";
constexpr const char* kPaused = "Download paused.";
constexpr const char* kCancelled = "Download cancelled.";
constexpr const char* kFallback = "Retrying installer download via system transport...";
constexpr const char* kVerifying = "Verifying downloaded installer package...";
constexpr const char* kInstalling = "Installing update & restarting Varnel Korvane...";
constexpr const char* kIncomplete =
    "Downloaded update package appears incomplete. Please try again.";
constexpr const char* kUnverifiable =
    "The update installer cannot be verified: no valid SHA-256 checksum was published for it, so "
    "it will not be installed.";
constexpr const char* kBadUrl =
    "Invalid update download URL: only absolute http and https URLs are permitted";

std::string errnoText(int error) { return std::strerror(error); }

const char* formatRefusal(PackageKind kind) {
  return kind == PackageKind::WindowsInstaller
             ? "Downloaded file is not a valid Windows installer."
             : "Downloaded file is not a valid Linux installer package.";
}

void removeQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// Gives nullopt only when the file cannot be opened, which includes a symbolic link as the last
// path component. A read error returns the text read so far. The size is tested after each append,
// so a long file yields at most 65536 + 4096 = 69632 bytes.
std::optional<std::string> readSmallFile(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 65536) break;
  }
  ::close(fd);
  return text;
}

// Creates or replaces `p` with `text`, mode 0600 (0700 when `executable`).
std::optional<std::string> writeSmallFile(const std::filesystem::path& p, const std::string& text,
                                          bool executable = false) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        executable ? 0700 : 0600);
  if (fd < 0) return errnoText(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return errnoText(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return errnoText(errno);
  return std::nullopt;
}

// lstat does not follow links, so a symbolic link to a regular file gives false.
bool isRegularFile(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sole owner of one descriptor, with -1 meaning none. Copying is disabled because two owners would
// close the same number twice, and the second close could hit an unrelated file.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::uint64_t length() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // write may accept only part of the data, so the loop moves on by what was taken. After an
  // error, earlier parts may already be in the file.
  std::optional<std::string> writeAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errnoText(errno);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

// Hashes the whole file in pieces and returns lowercase hex, or nullopt when setup, seeking or
// reading fails.
std::optional<std::string> sha256File(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(kChecksumReadSize);
  // The caller has already read the head of the file through this descriptor, so the position must
  // go back to the start or those bytes would be missing from the digest.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // The high four bits come first: byte 0x3c becomes "3" and then "c", so 32 digest bytes give
    // 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// Runs a program and waits for it; its exit code, or the error's text. A
// host that quits stops the child (by its own pid) instead of waiting.
Result<int> runAndWait(const std::vector<std::string>& args, const std::atomic<bool>& quit) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call. The list must end with a null
  // pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets no input and its standard output is dropped; standard error stays inherited.
  // Descriptors from 3 upwards are closed, so it does not hold the host's open files or sockets.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) return fail(errnoText(rc));
  bool killed = false;
  for (;;) {
    int status = 0;
    // Polling without blocking, with a 20 ms sleep per round, lets the loop notice quit while the
    // child is still running.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return fail("curl ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return fail(errnoText(errno));
    // The signal is sent once, and the loop goes on until waitpid has collected the child, so no
    // zombie is left behind.
    if (quit.load() && !killed) {
      ::kill(pid, SIGTERM);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Json Progress::toJson() const {
  return Json{{"stage", stage},
              {"downloadedBytes", downloadedBytes},
              {"totalBytes", totalBytes},
              {"percent", std::min<std::uint8_t>(percent, 100)},
              {"speedBytesPerSec", speedBytesPerSec},
              {"etaSeconds", etaSeconds},
              {"message", message}};
}

// The names are fixed for each kind, so a later call finds the partial file and marker that a
// paused download left.
UpdateFiles updateFiles(PackageKind kind, const std::filesystem::path& folder) {
  if (kind == PackageKind::WindowsInstaller)
    return {folder / "varnel-korvane-update-partial.exe",
            folder / "varnel-korvane-update-partial.url",
            folder / "varnel-korvane-update-setup.exe", folder / "varnel-korvane-updater.ps1"};
  return {folder / "varnel-korvane-update-partial.sh", folder / "varnel-korvane-update-partial.url",
          folder / "varnel-korvane-update-setup.sh", folder / "varnel-korvane-updater.sh"};
}

// An unset, empty or relative TMPDIR falls back to /tmp. For user id 1000 and TMPDIR "work", the
// result is /tmp/varnel-korvane-1000.
Result<std::filesystem::path> privateUpdateFolder(const std::optional<std::string>& tmpdir) {
  std::filesystem::path base = "/tmp";
  if (tmpdir && !tmpdir->empty() && std::filesystem::path(*tmpdir).is_absolute()) base = *tmpdir;
  const auto folder = base / ("varnel-korvane-" + std::to_string(::geteuid()));
  // An existing folder is accepted here because the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(folder.string() + ": " + errnoText(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + errnoText(errno));
  // The folder must belong to this user and grant nothing to group or others. Mode 0700 & 077 is 0
  // and passes; 0750 & 077 is 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(folder.string() + " is not a private folder of this user");
  return folder;
}

namespace {

// The updater's state for the life of the process: the options and the
// thread that ends the process after a hand-over.
class Updater {
 public:
  explicit Updater(Options options) : options_(std::move(options)) {}
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater() {
    std::lock_guard lock(exitMutex_);
    // Destroying a thread that is still joinable would terminate the process, so the destructor
    // waits for the exit thread.
    if (exitThread_.joinable()) exitThread_.join();
  }

  CommandResult download(HostContext& host, const std::string& url,
                         const std::optional<std::string>& expectedSha256);
  void cancelWhileIdle(HostContext& host);
  // Exits from a separate thread, so the install command can return its reply while the delay
  // runs. The thread keeps a reference to host, which must therefore outlive it.
  void scheduleExit(HostContext& host) {
    std::lock_guard lock(exitMutex_);
    // Assigning over a joinable thread would terminate the process, so an earlier one is joined
    // first.
    if (exitThread_.joinable()) exitThread_.join();
    exitThread_ = std::thread([&host, delay = options_.exitDelay] {
      std::this_thread::sleep_for(delay);
      // quit is set before the shell exits, so loops that poll it can end.
      host.flags().quit.store(true);
      host.shell().exit(0);
    });
  }
  const Options& options() const { return options_; }

 private:
  Options options_;
  std::mutex exitMutex_;
  std::thread exitThread_;
};

// One call of `download_and_install_update`.
class DownloadRun : public StreamReceiver {
 public:
  DownloadRun(Updater& updater, HostContext& host, std::string url,
              std::optional<std::string> expected, UpdateFiles files)
      : updater_(updater),
        host_(host),
        flags_(host.flags()),
        url_(std::move(url)),
        expected_(std::move(expected)),
        files_(std::move(files)),
        kind_(updater.options().kind) {}

  CommandResult run();

  bool onResponse(long status, const HeaderList& headers) override;
  bool onChunk(const char* data, std::size_t size) override;

 private:
  enum class Attempt { Complete, Failed, Paused, Cancelled };

  // Sends one progress event with the current byte count. A given total replaces total_ in that
  // event alone, which the later stages use when the server never stated a length.
  void emit(const std::string& stage, std::uint8_t percent, const std::string& message,
            std::uint64_t speed = 0, std::uint64_t eta = 0,
            std::optional<std::uint64_t> total = {}) {
    Progress p{stage, downloaded_, total.value_or(total_), percent, speed, eta, message};
    host_.shell().emit(kProgressEvent, p.toJson());
  }
  // Removes the partial file and its marker together, so the next call starts from nothing. The
  // descriptor is closed first.
  void discard() {
    file_.close();
    removeQuietly(files_.partial);
    removeQuietly(files_.marker);
  }
  // The counters are zeroed before the event, so it reports no bytes.
  CommandResult cancel() {
    discard();
    downloaded_ = 0;
    total_ = 0;
    emit("cancelled", 0, kCancelled);
    return Reply(Json("cancelled"));
  }
  // Keeps the partial file and the marker on disk, so a later call with the same URL can continue
  // from there.
  CommandResult pause() {
    file_.close();
    emit("paused", cappedPercent(downloaded_, total_, 99, 0), kPaused);
    return Reply(Json("paused"));
  }
  Attempt attempt(int number);
  void waitBetweenAttempts(int attempt);
  // The transfer through the system's curl; the call's error when it fails.
  Result<bool> fallback();
  CommandResult verifyAndInstall();

  Updater& updater_;
  HostContext& host_;
  HostFlags& flags_;
  const std::string url_;
  const std::optional<std::string> expected_;
  const UpdateFiles files_;
  const PackageKind kind_;
  File file_;
  // Bytes of the partial file that count as received. It is also the start of the next Range
  // request, so it may grow only after a complete write.
  std::uint64_t downloaded_ = 0;
  // Size of the whole installer; 0 means unknown.
  std::uint64_t total_ = 0;
  std::uint8_t lastPercent_ = 0;
  double speed_ = 0;
  Clock::time_point windowStart_;
  // Value of downloaded_ when the current speed window began.
  std::uint64_t windowBytes_ = 0;
  Clock::time_point lastEvent_;
  // Reason for the latest failed attempt. It outlives the attempt and becomes the reported error
  // if the fallback fails too.
  std::string lastError_;
  // What the current attempt's callbacks decided.
  bool rangeComplete_ = false;
  // These flags tell attempt why the receiver returned false, since the transfer's outcome only
  // says that it stopped.
  bool pausedInBody_ = false;
  bool cancelledInBody_ = false;
  std::string attemptError_;
};

// Decides whether this response has a body worth saving, then sets the totals, file position and
// speed window for onChunk. Each false return leaves its reason in rangeComplete_ or attemptError_
// for attempt to read.
bool DownloadRun::onResponse(long status, const HeaderList& headers) {
  // A range that starts at the end of the file cannot be served, so this status may mean that
  // nothing is left to fetch. With 5000 bytes on disk the request is "bytes=5000-", and
  // Content-Range can state the real size.
  if (status == 416) {
    const auto range = findHeader(headers, "Content-Range").value_or("");
    if (auto whole = completeOnRangeNotSatisfiable(downloaded_, total_, range)) {
      total_ = *whole;
      rangeComplete_ = true;
    } else {
      attemptError_ = "Update server returned HTTP 416";
    }
    return false;
  }
  if (status < 200 || status > 299) {
    attemptError_ = "Update server returned HTTP " + std::to_string(status);
    return false;
  }
  const auto length = [&]() -> std::optional<std::uint64_t> {
    auto value = findHeader(headers, "Content-Length");
    return value ? parseUnsignedDecimal(*value) : std::nullopt;
  }();
  off_t offset = 0;
  if (status == 206) {
    if (auto total = contentRangeTotal(findHeader(headers, "Content-Range").value_or(""))) {
      total_ = *total;
    } else if (total_ == 0 && length) {
      // On a 206, Content-Length covers only the remaining part. With 3000 bytes on disk and a
      // length of 7000, the total is 10000. A total known from an earlier attempt is kept instead.
      total_ = saturatingAdd(*length, downloaded_);
    }
    offset = static_cast<off_t>(downloaded_);
  } else {
    // The server ignored the range: start the file again.
    downloaded_ = 0;
    total_ = length.value_or(0);
    // Without the truncation, a new body shorter than the old partial file would leave old bytes
    // at its end.
    if (::ftruncate(file_.fd(), 0) != 0) {
      attemptError_ = "Failed to reset partial installer: " + errnoText(errno);
      return false;
    }
  }
  // The descriptor is shared by the attempts and is not in append mode, so the position must be
  // set each time. Bytes left past downloaded_ by a failed write are overwritten from here.
  if (::lseek(file_.fd(), offset, SEEK_SET) < 0) {
    attemptError_ = "Seek error: " + errnoText(errno);
    return false;
  }
  lastPercent_ = cappedPercent(downloaded_, total_, 99, 0);
  windowStart_ = Clock::now();
  lastEvent_ = windowStart_;
  // Starting the window at the resumed size keeps bytes from an earlier run out of the measured
  // speed.
  windowBytes_ = downloaded_;
  emit("downloading", lastPercent_, kDownloading);
  return true;
}

bool DownloadRun::onChunk(const char* data, std::size_t size) {
  // Both flags are tested before the chunk is written. A refused chunk is not counted in
  // downloaded_, so a resumed download asks for it again. Cancel wins when both are set.
  if (flags_.cancelRequested.load()) {
    cancelledInBody_ = true;
    return false;
  }
  if (flags_.pauseRequested.load()) {
    emit("paused", cappedPercent(downloaded_, total_, 99, lastPercent_), kPaused);
    pausedInBody_ = true;
    return false;
  }
  if (auto error = file_.writeAll(data, size)) {
    attemptError_ = "Failed saving installer bytes: " + *error;
    return false;
  }
  downloaded_ += size;
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - windowStart_).count();
  if (elapsed >= kSpeedWindowSeconds) {
    // The sample covers just the bytes since the window opened: from 1,000,000 to 3,000,000 it
    // measures 2,000,000 over the elapsed time. It is then blended into the previous speed.
    speed_ = smoothSpeed(speed_, speedSample(windowBytes_, downloaded_, elapsed));
    windowStart_ = now;
    windowBytes_ = downloaded_;
  }
  const std::uint8_t percent = downloadPercent(downloaded_, total_);
  const long sinceEvent = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - lastEvent_).count());
  // lastPercent_ and lastEvent_ move only when an event is sent, so progress and time too small to
  // report add up until the next one.
  if (shouldEmitProgress(percent, lastPercent_, sinceEvent)) {
    lastPercent_ = percent;
    lastEvent_ = now;
    const std::uint64_t speed = wholeSpeed(speed_);
    emit("downloading", percent, kDownloading, speed, etaSeconds(downloaded_, total_, speed));
  }
  return true;
}

// Runs one transfer and turns its outcome into an Attempt. The decisions of the callbacks are read
// before the transport error, because a stop they asked for is not a transport failure. Each
// Failed return sets lastError_.
DownloadRun::Attempt DownloadRun::attempt(int number) {
  rangeComplete_ = pausedInBody_ = cancelledInBody_ = false;
  attemptError_.clear();
  StreamRequest request;
  request.url = url_;
  // Asks for the bytes unencoded, so offsets and lengths refer to the installer file itself.
  request.headers = {{"Accept-Encoding", "identity"}};
  // An open-ended range asks for the rest of the file: 4096 bytes on disk give "bytes=4096-". With
  // nothing on disk, the whole file is requested.
  if (downloaded_ > 0)
    request.headers.emplace_back("Range", "bytes=" + std::to_string(downloaded_) + "-");
  request.userAgent = kUserAgent;
  request.connectTimeoutMs = updater_.options().connectTimeoutMs;
  request.readTimeoutSeconds = updater_.options().readTimeoutSeconds;
  // Attempts after kLastHttp11Attempt leave the HTTP version to negotiation.
  request.http11Only = number <= kLastHttp11Attempt;
  // Lets a quitting host break off a transfer even while no data arrives.
  request.abandon = &flags_.quit;
  const StreamOutcome outcome = streamGet(request, *this);
  if (outcome.clientFailed) {
    lastError_ = "HTTP client error: " + outcome.error;
    return Attempt::Failed;
  }
  if (cancelledInBody_) return Attempt::Cancelled;
  if (pausedInBody_) return Attempt::Paused;
  if (rangeComplete_) return Attempt::Complete;
  if (!attemptError_.empty()) {
    lastError_ = attemptError_;
    return Attempt::Failed;
  }
  if (!outcome.error.empty()) {
    lastError_ =
        (outcome.responded ? "Download interrupted: " : "Failed to reach update server: ") +
        outcome.error;
    return Attempt::Failed;
  }
  if (!outcome.responded) {
    lastError_ = "Failed to reach update server: no response";
    return Attempt::Failed;
  }
  // A body can end without a transport error and still be short of the expected size. With an
  // unknown total this test is skipped, and the checks in verifyAndInstall have to judge the file.
  if (total_ > 0 && downloaded_ < total_) {
    lastError_ = "Incomplete download (" + std::to_string(downloaded_) + " / " +
                 std::to_string(total_) + " bytes received)";
    return Attempt::Failed;
  }
  return Attempt::Complete;
}

// The option, when set, replaces the real sleep. Otherwise the wait runs in 25 ms steps so that
// quit ends it early; pause and cancel are seen when run starts its next round.
void DownloadRun::waitBetweenAttempts(int attempt) {
  const std::chrono::milliseconds wait(backoffMs(attempt));
  if (updater_.options().pauseBetweenAttempts) {
    updater_.options().pauseBetweenAttempts(wait);
    return;
  }
  const auto until = Clock::now() + wait;
  while (Clock::now() < until && !flags_.quit.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

Result<bool> DownloadRun::fallback() {
  // The external program opens the partial file by its path and writes it itself, so this
  // descriptor is given up first.
  file_.close();
  emit("downloading", cappedPercent(downloaded_, total_, 95, 10), kFallback);
  if (!isValidUtf8(files_.partial.string())) return fail("Invalid temporary installer path");
  log::warn("updater", "falling back to the system transport after: " + lastError_);
  const auto result =
      runAndWait({updater_.options().curlProgram, "-L", "-C", "-", "--retry", "3", "--retry-delay",
                  "2", "--connect-timeout", "20", "--max-time", "300", "-f", "-s", "-S", "-o",
                  files_.partial.string(), "--", url_},
                 flags_.quit);
  if (!result || result.value() != 0) {
    log::warn("updater", result ? "curl exited with " + std::to_string(result.value())
                                : "curl did not run: " + result.error());
    discard();
    // Reports the error of the last HTTP attempt; what went wrong with curl itself goes to the
    // log.
    return fail(lastError_);
  }
  std::error_code ec;
  // onChunk did not see these bytes, so the count is taken from disk. If the size cannot be read
  // it becomes 0, which the minimum size check then judges.
  const auto size = std::filesystem::file_size(files_.partial, ec);
  downloaded_ = ec ? 0 : size;
  return true;
}

// Drives the whole download: choose resume or fresh start, try over HTTP, use the fallback when no
// attempt completed, then verify and install. Cancel removes the partial file, while pause and
// quit keep it.
CommandResult DownloadRun::run() {
  emit("downloading", 0, kConnecting);

  // Resume only a partial file that belongs to this URL.
  const bool partialExists = isRegularFile(files_.partial);
  const auto decision = decideResume(readSmallFile(files_.marker), url_, partialExists);
  if (decision == ResumeDecision::Resume) {
    // Opened without O_TRUNC, since the existing bytes are what the download continues from.
    const int fd = ::open(files_.partial.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("Unable to open partial installer file: " + errnoText(errno));
    file_.reset(fd);
  } else {
    (void)writeSmallFile(files_.marker, url_);
    const int fd =
        ::open(files_.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("Unable to create temporary installer file: " + errnoText(errno));
    file_.reset(fd);
  }
  // This is 0 for a fresh file and the existing size for a resumed one, and so sets the first
  // Range request.
  downloaded_ = file_.length();
  total_ = 0;

  bool complete = false;
  for (int number = 1; number <= kHttpAttempts && !complete; ++number) {
    if (flags_.cancelRequested.load()) return cancel();
    // A quitting host is treated like a pause, so the partial file stays for the next run.
    if (flags_.pauseRequested.load() || flags_.quit.load()) return pause();
    switch (attempt(number)) {
      case Attempt::Complete:
        complete = true;
        // Applies to the for loop, whose condition now sees complete and ends it.
        continue;
      case Attempt::Paused:
        // onChunk has already sent the paused event, so calling pause() here would send it twice.
        file_.close();
        return Reply(Json("paused"));
      case Attempt::Cancelled:
        return cancel();
      case Attempt::Failed:
        break;
    }
    // This prefix is set in attempt when no transfer could be set up, and it ends the run without
    // retries or fallback. The two texts must stay the same.
    if (lastError_.rfind("HTTP client error: ", 0) == 0) {
      file_.close();
      return fail(lastError_);
    }
    log::warn("updater", "attempt " + std::to_string(number) + ": " + lastError_);
    // The flags may have changed during the transfer. A quit shows up as a failed attempt and
    // becomes a pause here, before any wait or fallback.
    if (flags_.cancelRequested.load()) return cancel();
    if (flags_.pauseRequested.load() || flags_.quit.load()) return pause();
    if (number < kHttpAttempts) waitBetweenAttempts(number);
  }
  if (!complete) {
    auto transferred = fallback();
    if (!transferred) return fail(transferred.error());
  }
  file_.close();
  return verifyAndInstall();
}

// Checks size, package format and checksum in that order, then renames the file, writes the
// hand-over script and starts it. A file that fails one of these checks is discarded.
CommandResult DownloadRun::verifyAndInstall() {
  emit("verifying", 99, kVerifying, 0, 0, total_ > 0 ? total_ : downloaded_);
  if (downloaded_ < kSmallestInstaller) {
    discard();
    return fail(kIncomplete);
  }
  const int fd = ::open(files_.partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("Unable to verify downloaded installer: " + errnoText(errno));
  // One descriptor serves both the format check and the hash, so both read the same open file even
  // if the path changes meanwhile.
  File reader(fd);
  std::string head(formatCheckLength(kind_), '\0');
  const ssize_t got = ::read(fd, head.data(), head.size());
  // Shrinks the buffer to the bytes really read, so padding zeros are never taken for file
  // content. A read error leaves it empty and the file is refused.
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (got < 2 || !hasPackageFormat(kind_, head)) {
    reader.close();
    discard();
    return fail(formatRefusal(kind_));
  }
  const auto digest = sha256File(fd);
  // Saved before close, which may change errno.
  const int readError = errno;
  reader.close();
  if (!digest) return fail("Unable to checksum installer: " + errnoText(readError));
  // expected_ is empty when the caller gave no checksum or when normaliseChecksum yielded none.
  // Either way the installer is refused, not installed unchecked.
  if (!expected_) {
    discard();
    return fail(kUnverifiable);
  }
  if (*expected_ != *digest) {
    discard();
    return fail(checksumMismatchMessage(*expected_, *digest));
  }
  // The partial file is about to take its final name, so nothing is left to resume. If a later
  // step fails, the next call downloads again.
  removeQuietly(files_.marker);

  // Install: the verified file under its final name, then the hand-over.
  removeQuietly(files_.installer);
  std::error_code ec;
  // Both names are in the same folder, so this is a plain rename with no copy.
  std::filesystem::rename(files_.partial, files_.installer, ec);
  if (ec) return fail("Failed finalizing installer path: " + ec.message());

  std::filesystem::path running;
  if (updater_.options().runningExecutable) {
    running = *updater_.options().runningExecutable;
  } else {
    // On Linux this link names the executable of the running process. An option can supply the
    // path instead.
    running = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
  }
  const long pid = updater_.options().processId.value_or(static_cast<long>(::getpid()));
  const auto prefix =
      installPrefix(host_.env()(kInstallPrefixVariable), running, homeFolder(host_.env()));
  const auto target = prefix / "bin" / kExecutableName;
  const std::string script =
      kind_ == PackageKind::WindowsInstaller
          ? powershellHandOverScript(files_.installer.string(), running.string(),
                                     static_cast<unsigned long>(pid))
          : shHandOverScript({files_.installer.string(), prefix.string(), target.string(), pid});
  // The script is written with the executable flag, which creates it with mode 0700.
  if (auto error = writeSmallFile(files_.script, script, true)) return fail(*error);

  emit("installing", 100, kInstalling, 0, 0, total_ > 0 ? total_ : downloaded_);
  if (!isValidUtf8(files_.script.string())) return fail("Invalid updater script path");
  HandOverRequest request{files_.script, files_.installer, prefix, target};
  auto started = updater_.options().startHandOver ? updater_.options().startHandOver(request)
                                                  : startShScript(files_.script);
  if (!started) return fail("Unable to start background installer: " + started.error());
  log::info("updater", "hand-over started; installing into " + prefix.string());
  // Reached only once the hand-over has started; after any earlier failure the application keeps
  // running.
  updater_.scheduleExit(host_);
  return Reply(Json("installed"));
}

CommandResult Updater::download(HostContext& host, const std::string& url,
                                const std::optional<std::string>& expectedSha256) {
  HostFlags& flags = host.flags();
  bool idle = false;
  // Tests and claims the flag in one atomic step, so of two simultaneous calls just one goes on.
  if (!flags.downloadInProgress.compare_exchange_strong(idle, true))
    return fail("An update download is already in progress.");
  // Clears the flag on every way out of this function. It is declared after the claim, so a
  // refused call cannot clear the flag of the download that is running.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{flags.downloadInProgress};
  // Drops requests left from before this download. Doing so after the claim means a refused second
  // call cannot erase a pause or cancel meant for the running one.
  flags.pauseRequested.store(false);
  flags.cancelRequested.store(false);

  std::optional<std::string> expected;
  if (expectedSha256) expected = normaliseChecksum(*expectedSha256);
  if (!isWebUrl(url)) return fail(kBadUrl);
  auto folder = privateUpdateFolder(host.env()("TMPDIR"));
  if (!folder) return fail("Unable to create temporary installer file: " + folder.error());
  DownloadRun run(*this, host, url, std::move(expected),
                  updateFiles(options_.kind, folder.value()));
  return run.run();
}

// Removes what a paused or failed download left on disk. The cancelled event is sent even when the
// folder cannot be used.
void Updater::cancelWhileIdle(HostContext& host) {
  if (auto folder = privateUpdateFolder(host.env()("TMPDIR"))) {
    const auto files = updateFiles(options_.kind, folder.value());
    removeQuietly(files.partial);
    removeQuietly(files.marker);
  }
  host.shell().emit(kProgressEvent, Progress{"cancelled", 0, 0, 0, 0, 0, kCancelled}.toJson());
}

}  // namespace

void registerUpdaterCommands(Dispatcher& dispatcher, Options options) {
  // The download and cancel handlers share ownership, so the Updater, with its exit thread, lives
  // as long as either handler does.
  auto updater = std::make_shared<Updater>(std::move(options));
  dispatcher.add({"download_and_install_update",
                  {{"url", ArgType::String}, {"expectedSha256", ArgType::String, false}},
                  true,
                  [updater](const Call& call) -> CommandResult {
                    std::optional<std::string> expected;
                    // A checksum argument that is missing or not a string leaves expected empty,
                    // and verifyAndInstall then refuses the file.
                    if (auto it = call.args.find("expectedSha256");
                        it != call.args.end() && it->is_string())
                      expected = it->get<std::string>();
                    auto result = updater->download(
                        call.host, call.args.at("url").get<std::string>(), expected);
                    if (!result) log::warn("updater", result.error());
                    return result;
                  }});
  dispatcher.add({"pause_update_download", {}, false, [](const Call& call) -> CommandResult {
                    // Only raises the flag. A running download acts on it at its next chunk or
                    // between attempts, and the reply does not wait for that.
                    call.host.flags().pauseRequested.store(true);
                    return Reply(Json(nullptr));
                  }});
  dispatcher.add(
      {"cancel_update_download", {}, false, [updater](const Call& call) -> CommandResult {
         HostFlags& flags = call.host.flags();
         flags.cancelRequested.store(true);
         // A running download sees the flag and cleans up after itself. With none running, nobody
         // else would remove a paused partial file, so it is done here.
         if (!flags.downloadInProgress.load()) updater->cancelWhileIdle(call.host);
         return Reply(Json(nullptr));
       }});
}

}  // namespace updater

void registerUpdaterCommands(Dispatcher& dispatcher) {
  updater::registerUpdaterCommands(dispatcher, updater::Options{});
}

}  // namespace korvane
