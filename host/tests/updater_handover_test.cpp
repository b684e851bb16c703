// The hand-over scripts: the Windows PowerShell text line by line, sh
// quoting through a real /bin/sh, and the whole update for real: the package
// `make package` builds, served by the demo portal, downloaded, verified and
// installed by the sh hand-over into a temporary prefix, which then starts the
// installed program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "tests/demo_portal.h"
#include "tests/fake_shell.h"
#include "updater/handover.h"
#include "updater/updater.h"

// POSIX leaves it to the program to declare this variable; the spawn calls below pass it on to
// their children.
extern char** environ;

namespace korvane::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compares the script as whole lines, so a change in wording, order or quoting shows up with its
// line number.
TEST(PowershellHandOver, TwentyLinesWithTheirPlaces) {
  const auto lines = powershellHandOverLines(
      "C:\\Users\\O'Neil\\AppData\\Local\\Temp\\varnel-korvane-update-setup.exe",
      "C:\\Program Files\\Varnel Korvane\\Varnel Korvane.exe", 4321);
  // The order matters: wait for the old process, install, start the program, then delete. A silent
  // install that fails or gives no process is followed by one with its window shown. The literal
  // split over two source lines is a single script line.
  const std::vector<std::string> expected = {
      "$ErrorActionPreference = 'SilentlyContinue'",
      "$installer = 'C:\\Users\\O''Neil\\AppData\\Local\\Temp\\varnel-korvane-update-setup.exe'",
      "$targetExe = 'C:\\Program Files\\Varnel Korvane\\Varnel Korvane.exe'",
      "Wait-Process -Id 4321 -Timeout 25 -ErrorAction SilentlyContinue",
      "Start-Sleep -Milliseconds 500",
      "if (Test-Path -LiteralPath $installer) {",
      "try {",
      "$proc = Start-Process -FilePath $installer -ArgumentList '/S' -WindowStyle Hidden -Wait "
      "-PassThru",
      "if ($null -eq $proc -or $proc.ExitCode -ne 0) {",
      "Start-Process -FilePath $installer -Wait",
      "}",
      "} catch {",
      "Start-Process -FilePath $installer -Wait",
      "}",
      "}",
      "if (Test-Path -LiteralPath $targetExe) {",
      "Start-Process -FilePath $targetExe",
      "}",
      "Remove-Item -LiteralPath $installer -Force -ErrorAction SilentlyContinue",
      "Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue",
  };
  // Stops here on a different count, as the loop would otherwise index past the shorter list.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;

  std::string joined;
  // The last line ends in CR LF as well.
  for (const auto& l : expected) joined += l + "\r\n";
  EXPECT_EQ(powershellHandOverScript(
                "C:\\Users\\O'Neil\\AppData\\Local\\Temp\\varnel-korvane-update-setup.exe",
                "C:\\Program Files\\Varnel Korvane\\Varnel Korvane.exe", 4321),
            joined);
  // -File has to come last, because PowerShell hands whatever follows the script's path to the
  // script as its arguments.
  EXPECT_EQ(powershellHandOverArguments("C:\\T\\varnel-korvane-updater.ps1"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                      "-ExecutionPolicy", "Bypass", "-File",
                                      "C:\\T\\varnel-korvane-updater.ps1"}));
}

// The partial file, the installer and the script take the platform's extension, while the marker
// has the same name for both kinds.
TEST(UpdateFileNames, PerPlatform) {
  const auto windows = updateFiles(PackageKind::WindowsInstaller, "T");
  EXPECT_EQ(windows.partial, fs::path("T/varnel-korvane-update-partial.exe"));
  EXPECT_EQ(windows.marker, fs::path("T/varnel-korvane-update-partial.url"));
  EXPECT_EQ(windows.installer, fs::path("T/varnel-korvane-update-setup.exe"));
  EXPECT_EQ(windows.script, fs::path("T/varnel-korvane-updater.ps1"));
  const auto shell = updateFiles(PackageKind::SelfExtractingShell, "T");
  EXPECT_EQ(shell.partial, fs::path("T/varnel-korvane-update-partial.sh"));
  EXPECT_EQ(shell.marker, fs::path("T/varnel-korvane-update-partial.url"));
  EXPECT_EQ(shell.installer, fs::path("T/varnel-korvane-update-setup.sh"));
  EXPECT_EQ(shell.script, fs::path("T/varnel-korvane-updater.sh"));
}

TEST(UpdateFolder, PrivateToThisUser) {
  korvane::testing::TempDir tmp;
  auto folder = privateUpdateFolder(tmp.path.string());
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value().parent_path(), tmp.path);
  EXPECT_EQ(fs::status(folder.value()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The second call finds the folder made by the first and has to accept it, or a paused download
  // could not be found again.
  EXPECT_TRUE(privateUpdateFolder(tmp.path.string()).ok()) << "an existing one is reused";

  // Someone else's link, or a folder open to others, is never used.
  korvane::testing::TempDir other;
  // Works because the folder is still empty; fs::remove does not delete a folder with contents.
  fs::remove(folder.value());
  fs::create_directory_symlink(other.path, folder.value());
  EXPECT_FALSE(privateUpdateFolder(tmp.path.string()).ok());
  // Removes the link and leaves the folder it points to.
  fs::remove(folder.value());
  fs::create_directory(folder.value());
  // Set explicitly, because the mode of a newly created folder depends on the umask of the test
  // run.
  fs::permissions(folder.value(), fs::perms::all);
  EXPECT_FALSE(privateUpdateFolder(tmp.path.string()).ok());
}

TEST(PowershellHandOver, EveryQuoteThatEndsAPowershellStringIsDoubled) {
  struct Case {
    std::string in, out;
  };
  // PowerShell also accepts the curly and low single quotes as string delimiters, so these are
  // doubled like the plain one. Each quote is doubled by itself: two in a row become four. In the
  // last case the doubled quotes keep the Remove-Item text inside the string.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"O'Neil", "O''Neil"},
      {"''", "''''"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      {"\u201C\u201D\u2017", "\u201C\u201D\u2017"},  // double quotes and neighbours stay
      {"'; Remove-Item C:\\ -Recurse; '", "''; Remove-Item C:\\ -Recurse; ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePowershellSingleQuoted(c.in), c.out) << c.in;
}

// Runs `sh -c 'printf %s <word>'` and returns what it printed.
std::string shEcho(const std::string& word) {
  // The word must arrive already quoted. printf %s adds no line break, so the output can be
  // compared byte for byte.
  const std::string command = "printf %s " + word;
  // popen starts a shell of its own, so the command is quoted once more to reach the inner sh as a
  // single argument. Each word thus passes through two levels of quoting.
  FILE* pipe = popen(("sh -c " + quoteShWord(command)).c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (pipe != nullptr) pclose(pipe);
  return out;
}

TEST(ShHandOver, QuotedWordsReachShUnchanged) {
  // Spaces, expansions, separators, a line break, quotes and a backslash would each be changed or
  // acted on by sh if left bare. The empty word must still count as an argument.
  const std::vector<std::string> words = {
      "/tmp/plain",
      "/home/o'neil/.local",
      "it's a $HOME and `id` and $(id)",
      "semi;colon & amp",
      "new\nline",
      "''''",
      "back\\slash\"dq",
      "-rf",
      "",
  };
  for (const auto& w : words) EXPECT_EQ(shEcho(quoteShWord(w)), w) << w;
  // sh has no escape inside single quotes, so the string is closed, a quote is added with a
  // backslash, and the string is opened again.
  EXPECT_EQ(quoteShWord("o'neil"), "'o'\\''neil'");
}

TEST(ShHandOver, ScriptNamesItsPlacesQuoted) {
  const std::string script =
      shHandOverScript({"/tmp/u'1/varnel-korvane-update-setup.sh", "/home/o'neil/.local",
                        "/home/o'neil/.local/bin/korvane", 777});
  EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u);
  // The final line breaks show that nothing follows the value on its line. The install line uses
  // its variables in double quotes, so a prefix with spaces stays one argument.
  for (const char* line :
       {"installer='/tmp/u'\\''1/varnel-korvane-update-setup.sh'\n",
        "prefix='/home/o'\\''neil/.local'\n", "target='/home/o'\\''neil/.local/bin/korvane'\n",
        "pid=777\n",
        "  if ! sh \"$installer\" --prefix=\"$prefix\" --skip-license --exclude-subdir "
        ">/dev/null 2>&1; then\n",
        "rm -f \"$installer\"\n", "rm -f \"$0\"\n"})
    EXPECT_NE(script.find(line), std::string::npos) << line;
  // sh would take a carriage return as part of the word before it, so the script must have plain
  // line feeds, unlike the PowerShell one.
  EXPECT_EQ(script.find("\r"), std::string::npos);
}

// A missing file reads as empty, which lets the log be polled before the started program has
// created it.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Asks once more after the limit, so a condition that came true during the last 50 ms sleep still
// counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Runs a program found through PATH, waits for it and returns its exit code; -1 means it could not
// be started or did not exit normally.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is this function's own copy and outlives the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends only standard output to /dev/null; error messages still reach the test's log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShHandOver, TheBuiltPackageInstallsIntoATemporaryPrefixAndStarts) {
#if !defined(KORVANE_CPACK_CONFIG) || !defined(KORVANE_DEVPORTAL_BINARY)
  GTEST_SKIP() << "needs the build's cpack configuration and the demo portal";
#else
  korvane::testing::TempDir tmp;
  // The package exactly as `make package` builds it, into a folder of this test.
  const fs::path out = tmp.path / "package";
  // The -B option puts the package below the temporary folder and so leaves the build folder's own
  // packages alone.
  ASSERT_EQ(run({KORVANE_CPACK_COMMAND, "--config", KORVANE_CPACK_CONFIG, "-B", out.string()}), 0);
  fs::path package;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".sh") package = entry.path();
  ASSERT_FALSE(package.empty());

  korvane::testing::DemoPortal portal(tmp.path / "portal", {{"linux-x64", package}});
  ASSERT_TRUE(portal.running());
  const Json manifest = portal.manifest();

  // HOME, XDG folders and TMPDIR of the test's own; no display, so the
  // restarted program stops after writing its start-up log line.
  const fs::path home = tmp.path / "home";
  // The space and the quotes carry the quoting through the real script, installer and start, not
  // just through text comparison.
  const fs::path prefix = tmp.path / "prefix with 'quote'";
  fs::create_directories(home);
  fs::create_directories(tmp.path / "tmp");
  const char* path = std::getenv("PATH");
  // The complete environment of the hand-over and of the program it starts. PATH is the one value
  // taken from the test run, with a plain default if it is unset.
  const std::vector<std::string> childEnv = {
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_RUNTIME_DIR=" + (tmp.path / "runtime").string(),
      "TMPDIR=" + (tmp.path / "tmp").string(),
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "KORVANE_PORTAL_BASE_URL=" + portal.baseUrl,
  };

  // The process the hand-over waits for: alive for a second.
  pid_t waitedFor = 0;
  {
    // Writable arrays, because the spawn call takes its arguments as char* and not const char*.
    char sleep[] = "sleep";
    char second[] = "1";
    char* argv[] = {sleep, second, nullptr};
    ASSERT_EQ(posix_spawnp(&waitedFor, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  // Reaped only at the end: the hand-over must see the exited process as
  // gone even while it is still a zombie.

  korvane::testing::FakeHost fake({{"TMPDIR", (tmp.path / "tmp").string()},
                                   {"HOME", home.string()},
                                   {kInstallPrefixVariable, prefix.string()}});
  Options options;
  // The sleep plays the part of the running host, since the script waits for this process before
  // it installs.
  options.processId = waitedFor;
  long handOverPid = 0;
  {
    // In a block of its own, so the dispatcher and its updater end before the fake host they work
    // on.
    Dispatcher dispatcher;
    options.startHandOver = [&](const HandOverRequest& r) -> Result<long> {
      // Starts the real script with the prepared environment. The process number is kept only on
      // success, so the check above 0 later also proves that the hand-over was launched.
      auto started = startShScript(r.script, &childEnv);
      if (started) handOverPid = started.value();
      return started;
    };
    registerUpdaterCommands(dispatcher, options);
    auto r = dispatcher.invokeNow("download_and_install_update",
                                  {{"url", manifest["downloads"]["linux-x64"]},
                                   {"expectedSha256", manifest["checksums"]["linux-x64"]}},
                                  fake.host);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().value, "installed");
    ASSERT_GT(handOverPid, 0);

    const auto files = updateFiles(PackageKind::SelfExtractingShell,
                                   privateUpdateFolder((tmp.path / "tmp").string()).value());
    // Relies on the download and these 300 ms together staying within the one second that sleep
    // runs.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(prefix / "bin" / "korvane")) << "nothing installs while we run";
    EXPECT_TRUE(fs::exists(files.installer));

    // The hand-over removes the package and itself when it is done.
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the script runs and its number once it has ended, which
    // also collects its status. The polling stops at that first success.
    ASSERT_TRUE(waitUntil(
        [&] { return waitpid(static_cast<pid_t>(handOverPid), &status, WNOHANG) == handOverPid; },
        30s));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(fs::exists(files.installer));
    EXPECT_FALSE(fs::exists(files.script));
    const auto installed = prefix / "bin" / "korvane";
    ASSERT_TRUE(fs::exists(installed));
    // Being present is not enough; the owner must also be able to run the program.
    EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);

    // The installed program was started: its start-up line is in the log of
    // the data folder the hand-over's environment names.
    const auto log = home / "data" / "com.varnelportal.korvane" / "korvane.log";
    EXPECT_TRUE(waitUntil(
        [&] {
          // The portal's address in the line shows that the environment reached the program
          // through the script.
          return fileText(log).find("Varnel Korvane 0.1.2 portal " + portal.baseUrl) !=
                 std::string::npos;
        },
        20s))
        << fileText(log);
    // The updater asks for the exit some time after the hand-over; seeing it here means it is done
    // before the block ends.
    ASSERT_TRUE(waitUntil([&] { return fake.host.flags().quit.load(); }, 5s));
  }
  int status = 0;
  // Collects the sleep process, so the test leaves no zombie behind.
  waitpid(waitedFor, &status, 0);
#endif
}

}  // namespace
}  // namespace korvane::updater
