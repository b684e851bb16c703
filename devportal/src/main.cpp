// korvane-devportal: the demo portal server.
#include "server.h"

#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::devportal::Options;

const char* const kUsage =
    "Usage: korvane-devportal [--host ADDR] [--port N] [--data DIR] [--seed NAME]\n"
    "                         [--control-token TOKEN] [--fault-seed N] [--release-file KEY=PATH]\n"
    "  --host           address to listen on (default 127.0.0.1)\n"
    "  --port           port (default 8787; 0 picks a free port)\n"
    "  --data           data folder (default: a fresh temporary folder, removed at exit)\n"
    "  --seed           seed name in the seed folder, or a path to a seed .json (default demo)\n"
    "  --control-token  enables the test control API under /__control/ (loopback only)\n"
    "  --fault-seed     seed of the fault injector's random choices (default 20260101)\n"
    "  --release-file   serve the release download of manifest key KEY (x64, x86, linux-x64)\n"
    "                   from the file PATH instead of a generated one; may be repeated\n";

// Returns no options both for a help request and for a bad command line. Only the latter fills
// `error`, and main uses that to choose between exit code 0 and 2.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string key = args[i];
    std::string value;
    bool inlineValue = false;
    // Splits at the first equals sign only, so "--release-file=x64=/tmp/a" leaves "x64=/tmp/a" as
    // the value, to be split again below.
    if (auto eq = key.find('='); key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      inlineValue = true;
    }
    // Tested before a value is fetched, since help is the one option that takes none.
    if (key == "--help" || key == "-h") return std::nullopt;
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = "Missing value for " + key;
        return std::nullopt;
      }
      value = args[++i];
    }
    // std::stoi and std::stoul throw on text that is no number or is out of range. The checks
    // below throw as well, so every bad value ends in the same message.
    try {
      if (key == "--host") {
        o.host = value;
      } else if (key == "--port") {
        o.port = std::stoi(value);
        if (o.port < 0 || o.port > 65535) throw std::out_of_range("port");
      } else if (key == "--data") {
        o.dataDir = value;
      } else if (key == "--seed") {
        o.seed = value;
      } else if (key == "--control-token") {
        o.controlToken = value;
      } else if (key == "--release-file") {
        auto eq = value.find('=');
        // Refuses "=PATH", a value with no equals sign, and "KEY=". A key given twice keeps the
        // last path.
        if (eq == 0 || eq == std::string::npos || eq + 1 == value.size())
          throw std::invalid_argument("KEY=PATH");
        o.releaseFiles[value.substr(0, eq)] = value.substr(eq + 1);
      } else if (key == "--fault-seed") {
        o.faultSeed = static_cast<std::uint32_t>(std::stoul(value));
      } else {
        error = "Unknown option " + key;
        return std::nullopt;
      }
    } catch (const std::exception&) {
      error = "Invalid value for " + key + ": " + value;
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse(argc, argv, error);
  if (!options) {
    if (!error.empty()) std::cerr << error << "\n";
    std::cerr << kUsage;
    return error.empty() ? 0 : 2;
  }
  if (!options->controlToken.empty() && options->host != "127.0.0.1" && options->host != "::1" &&
      options->host != "localhost") {
    std::cerr << "Note: the control API only answers loopback peers.\n";
  }

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t signals;
  // New threads inherit the signal mask. A thread started before this block could still receive
  // SIGINT or SIGTERM with its default action, which ends the process without reaching
  // portal.stop().
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the peer has closed raises SIGPIPE, which would end the process by
  // default. Ignored, it shows up as an ordinary write error.
  std::signal(SIGPIPE, SIG_IGN);

  korvane::devportal::Portal portal(*options);
  auto started = portal.start();
  if (!started) {
    std::cerr << "korvane-devportal: " << started.error().message << "\n";
    return 1;
  }
  // The only line sent to stdout; notes, accounts and errors go to stderr. std::endl flushes it,
  // so a program reading through a pipe sees it at once.
  std::cout << "korvane-devportal listening on " << portal.baseUrl() << std::endl;

  std::cerr << "Demo accounts (settings of the seed, not real credentials):\n";
  for (const auto& a : portal.demoAccounts()) {
    // std::left stays in force, but std::setw applies to the next item only and so is repeated for
    // each column.
    std::cerr << "  " << std::left << std::setw(11) << a.subdomain << std::setw(9) << a.role
              << std::setw(36) << a.identifier << std::setw(14) << a.password << a.name
              << (a.note.empty() ? "" : " (" + a.note + ")") << "\n";
  }
  std::cerr << "Data folder: " << portal.dataDir().string() << "\n";
  if (!options->controlToken.empty()) std::cerr << "Control API enabled under /__control/\n";
  std::cerr.flush();

  int sig = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives. The shutdown then runs as normal code,
  // free of the limits on what a signal handler may call.
  sigwait(&signals, &sig);
  portal.stop();
  return 0;
}
