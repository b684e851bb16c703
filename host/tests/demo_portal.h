// The real demo portal binary on an ephemeral 127.0.0.1 port, with a fresh
// data folder and its test control API, for a test's life.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// posix_spawn takes the environment explicitly, and POSIX leaves this declaration to the program.
extern char** environ;

namespace korvane::testing {

// Starts the portal in the constructor and stops it in the destructor. Port 0 lets the system pick
// a free port, so the address is learned from the child's output. A failed start, or a build
// without the binary, leaves baseUrl empty; callers should check running() first.
class DemoPortal {
 public:
  // `releaseFiles`: manifest key to a file served as that key's download.
  DemoPortal(const std::filesystem::path& dataDir,
             const std::map<std::string, std::filesystem::path>& releaseFiles = {}) {
#ifndef KORVANE_DEVPORTAL_BINARY
    (void)dataDir;
    (void)releaseFiles;
#else
    std::vector<std::string> args = {KORVANE_DEVPORTAL_BINARY, "--port",          "0",   "--data",
                                     dataDir.string(),         "--control-token", token_};
    for (const auto& [key, file] : releaseFiles) {
      args.emplace_back("--release-file");
      args.push_back(key + "=" + file.string());
    }
    // Built only once args is complete: these pointers lead into its strings, which move when the
    // vector grows.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, errors are discarded, and the
    // unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end; otherwise a child that exits without
    // printing an address would never cause an end of file, and the loop below would block
    // forever.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512];
    while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
      std::string text(line);
      auto at = text.find("http://127.0.0.1:");
      if (at != std::string::npos) {
        // Takes everything from the address to the end of the line, hence the trimming of line
        // endings.
        baseUrl = text.substr(at);
        while (!baseUrl.empty() && (baseUrl.back() == '\n' || baseUrl.back() == '\r'))
          baseUrl.pop_back();
        break;
      }
    }
    if (in != nullptr) fclose(in);
#endif
  }
  DemoPortal(const DemoPortal&) = delete;
  DemoPortal& operator=(const DemoPortal&) = delete;
  ~DemoPortal() {
    // Besides skipping a failed start, this guards against kill(-1), which would signal every
    // process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Reaps the child so that no zombie stays behind, and returns only when it has ended.
      waitpid(pid_, &status, 0);
    }
  }

  [[nodiscard]] bool running() const { return !baseUrl.empty(); }

  // A control API call; the reply's JSON, or null on failure.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const {
    httplib::Client client(baseUrl);
    httplib::Headers headers = {{"X-Control-Token", token_}};
    // Any method other than DELETE and GET is sent as a POST, and only a POST carries the body.
    httplib::Result r = method == "DELETE" ? client.Delete(path, headers)
                        : method == "GET"
                            ? client.Get(path, headers)
                            : client.Post(path, headers, body.dump(), "application/json");
    if (!r || r->status != 200) return nullptr;
    // With exceptions turned off, a malformed body gives a discarded value instead of a throw.
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  nlohmann::json manifest() const {
    httplib::Client client(baseUrl);
    auto r = client.Get("/api/korvane/version?t=1");
    if (!r || r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  std::string baseUrl;

 private:
  // Initialized before the constructor body runs, which passes it to the child; control() then
  // sends the same token.
  std::string token_ = "updater-test-" + std::to_string(getpid());
  pid_t pid_ = -1;
};

}  // namespace korvane::testing
