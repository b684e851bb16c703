// The hand-over: a hidden script that waits for this process to exit,
// installs the verified package silently (falling back to an interactive
// run), starts the updated program and removes the package and itself.
// Windows gets a Windows PowerShell script, Linux a POSIX sh script; both
// texts are built here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"

namespace korvane::updater {

// For a single-quoted PowerShell string: every apostrophe, and each of the
// curly single quotes U+2018..U+201B that PowerShell also reads as one, is
// doubled.
std::string escapePowershellSingleQuoted(std::string_view text);

// The twenty lines of the Windows hand-over script, without line ends.
std::vector<std::string> powershellHandOverLines(std::string_view installerPath,
                                                 std::string_view executablePath,
                                                 unsigned long processId);
// The lines joined, each ended by "\r\n".
std::string powershellHandOverScript(std::string_view installerPath,
                                     std::string_view executablePath, unsigned long processId);

// -NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -File <script>
std::vector<std::string> powershellHandOverArguments(const std::string& scriptPath);

// `text` as one single-quoted sh word: each apostrophe becomes '\''.
std::string quoteShWord(std::string_view text);

struct ShHandOver {
  std::string installer;  // the verified self-extracting package
  std::string prefix;     // where it installs
  std::string target;     // the program started afterwards
  long processId = 0;     // the process waited for
};

// The Linux hand-over script: waits up to 25 s for the process, pauses
// 500 ms, runs the package with --prefix, --skip-license and --exclude-subdir,
// falls back to an interactive run in a terminal when that fails, starts the
// target when it is executable, and removes the package and itself.
std::string shHandOverScript(const ShHandOver& handOver);

// Starts /bin/sh on the script in a session of its own, detached from this
// process, with standard input and output on /dev/null; does not wait. The
// child's process id, or the error's text. `environment` ("NAME=value"
// entries) replaces this process's environment when given.
Result<long> startShScript(const std::filesystem::path& script,
                           const std::vector<std::string>* environment = nullptr);

}  // namespace korvane::updater
