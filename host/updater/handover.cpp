/*
 * Builds the text of the scripts that finish an update after this process has exited, and starts
 * the Linux one. Paths enter a script only through the quoting functions, as assignments near its
 * top; the later commands use the variables. Both scripts keep one order: wait for the process,
 * install, start the program, then delete the package and the script. The functions share no
 * state, and writing the script to disk is left to the caller, which must do so before
 * startShScript.
 */
#include "updater/handover.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace korvane::updater {

std::string escapePowershellSingleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // An index loop, because a curly quote spans three bytes and needs a look ahead.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      // Other characters that begin with E2 80, such as the dash U+2014 (E2 80 94), fall through
      // and are copied byte by byte.
      if (third >= 0x98 && third <= 0x9B) {
        const std::string quote(text.substr(i, 3));
        out += quote + quote;
        // With the loop's own step this passes all three bytes of the quote.
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::vector<std::string> powershellHandOverLines(std::string_view installerPath,
                                                 std::string_view executablePath,
                                                 unsigned long processId) {
  // The wait comes first because Windows does not let a running program's file be overwritten;
  // after 25 seconds the script goes on regardless. -PassThru supplies the process object whose
  // exit code decides whether the installer runs again without /S. -LiteralPath keeps brackets in
  // a path from acting as wildcards.
  return {
      "$ErrorActionPreference = 'SilentlyContinue'",
      "$installer = '" + escapePowershellSingleQuoted(installerPath) + "'",
      "$targetExe = '" + escapePowershellSingleQuoted(executablePath) + "'",
      "Wait-Process -Id " + std::to_string(processId) +
          " -Timeout 25 -ErrorAction SilentlyContinue",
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
}

std::string powershellHandOverScript(std::string_view installerPath,
                                     std::string_view executablePath, unsigned long processId) {
  std::string script;
  for (const auto& line : powershellHandOverLines(installerPath, executablePath, processId))
    script += line + "\r\n";
  return script;
}

// -File has to stay last: PowerShell takes whatever follows the script path as arguments for the
// script.
std::vector<std::string> powershellHandOverArguments(const std::string& scriptPath) {
  return {"-NoProfile",       "-NonInteractive", "-WindowStyle", "Hidden",
          "-ExecutionPolicy", "Bypass",          "-File",        scriptPath};
}

// Nothing but an apostrophe is special inside single quotes, so it's becomes 'it'\''s': close,
// escaped apostrophe, reopen. Empty text gives '', still one word.
std::string quoteShWord(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The loop makes at most 50 waits of 0.5 s, which is the 25 s limit, and then installs even if the
// process is still there. kill -0 also succeeds for a zombie, hence the look at /proc; if that
// state can't be read it is empty and the process counts as running.
std::string shHandOverScript(const ShHandOver& h) {
  return "#!/bin/sh\n"
         "# Varnel Korvane update: installs the downloaded package once the running copy\n"
         "# has exited, starts the updated program and removes the package and itself.\n"
         "installer=" +
         quoteShWord(h.installer) +
         "\n"
         "prefix=" +
         quoteShWord(h.prefix) +
         "\n"
         "target=" +
         quoteShWord(h.target) +
         "\n"
         "pid=" +
         std::to_string(h.processId) +
         "\n"
         "# Running: it exists and is not a zombie its parent has yet to reap.\n"
         "running() {\n"
         "  kill -0 \"$pid\" 2>/dev/null || return 1\n"
         "  state=$(sed -n 's/^State:[[:space:]]*\\([A-Z]\\).*/\\1/p' \"/proc/$pid/status\" "
         "2>/dev/null)\n"
         "  [ \"$state\" != Z ]\n"
         "}\n"
         "waited=0\n"
         "while running && [ \"$waited\" -lt 50 ]; do\n"
         "  sleep 0.5\n"
         "  waited=$((waited + 1))\n"
         "done\n"
         "sleep 0.5\n"
         "if [ -f \"$installer\" ]; then\n"
         "  mkdir -p \"$prefix\"\n"
         "  if ! sh \"$installer\" --prefix=\"$prefix\" --skip-license --exclude-subdir "
         ">/dev/null 2>&1; then\n"
         "    if command -v x-terminal-emulator >/dev/null 2>&1; then\n"
         "      x-terminal-emulator -e sh \"$installer\" --prefix=\"$prefix\"\n"
         "    fi\n"
         "  fi\n"
         "fi\n"
         "if [ -x \"$target\" ]; then\n"
         "  \"$target\" </dev/null >/dev/null 2>&1 &\n"
         "fi\n"
         "rm -f \"$installer\"\n"
         "rm -f \"$0\"\n";
}

Result<long> startShScript(const std::filesystem::path& script,
                           const std::vector<std::string>* environment) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing of this process (databases, sockets) reaches the script.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // In its own session the script is not tied to this process's terminal and does not get its
  // hang-up signal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const std::string path = script.string();
  char sh[] = "sh";
  // posix_spawn wants pointers to non-const char. They point into `path`, which has to outlive the
  // call.
  std::vector<char*> argv = {sh, const_cast<char*>(path.c_str()), nullptr};
  std::vector<char*> envp;
  // An empty list is not the same as null: it starts the script with no variables at all, while
  // null passes on this process's own.
  if (environment != nullptr) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(),
                             environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return fail(std::strerror(rc));
  return static_cast<long>(pid);
}

}  // namespace korvane::updater
