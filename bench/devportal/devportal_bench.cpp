// Demo portal benchmark (never pass/fail):
//  1. start-up: spawn korvane-devportal with a fresh data folder, time until its ready line;
//  2. the sign-in matrix under a bounded load loop from this process: THREADS x ROUNDS passes
//     over every case of the matrix against one portal on 127.0.0.1.
// Usage: korvane_devportal_bench [--binary PATH] [--starts N] [--threads T] [--rounds R]
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Child {
  // Stays -1 until fork succeeds; stopPortal uses the sign to tell whether there is a process to
  // stop.
  pid_t pid = -1;
  int port = 0;
  double readyMs = 0;
  std::string dataDir;
};

// Starts the portal on a free port with a fresh data folder; returns once it printed its URL.
Child spawnPortal(const std::string& binary) {
  Child c;
  // mkdtemp overwrites the X characters in place, so this has to be a writable array rather than a
  // pointer to a literal.
  char templ[] = "/tmp/korvane-dp-bench-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  c.dataDir = templ;
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  // The clock starts before fork, so readyMs covers the fork, the exec and the portal's own
  // start-up.
  auto start = Clock::now();
  c.pid = fork();
  if (c.pid == 0) {
    // In the child, stdout becomes the pipe, so that the parent can read the ready line, and
    // stderr is dropped to keep the portal's log out of the benchmark's tables.
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    close(out[0]);
    execl(binary.c_str(), binary.c_str(), "--port", "0", "--data", c.dataDir.c_str(), nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed a second time.
    _exit(127);
  }
  // The parent has to give up its own write end: while it stays open, read below would never
  // report end of file if the child died before printing a line. With it closed, a failed exec
  // yields an empty line and the throw below.
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  c.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.find("listening on http://127.0.0.1:") == std::string::npos ||
      colon == std::string::npos) {
    throw std::runtime_error("unexpected ready line: " + line);
  }
  c.port = std::stoi(line.substr(colon + 1));
  return c;
}

// Waits for the process to end before deleting its data folder, so the portal is no longer writing
// there. The pid check matters because kill with -1 would signal every process this user may
// signal. The error_code overload keeps a failed removal from throwing.
void stopPortal(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(c.dataDir, ec);
}

// One request body and the status that counts as success for it; a 401 or 403 can be the expected
// answer.
struct Case {
  const char* name;
  Json body;
  int status;
};

std::vector<Case> matrix() {
  auto b = [](const char* sub, const char* id, const char* pw, const char* campus = "") {
    Json j = {{"subdomain", sub}, {"identifier", id}, {"password", pw}};
    // Without a campus the key is left out altogether rather than sent as an empty string.
    if (*campus) j["campusId"] = campus;
    return j;
  };
  return {
      {"teacher signs in", b("brookfield", "ngozi.okafor@brookfield.example", "Teacher@2026"), 200},
      {"student by admission no.", b("brookfield", "BFP/2021/014", "Student@2026"), 200},
      {"director, no campus", b("brookfield", "director@brookfield.example", "Director@2026"), 200},
      {"parent, child's campus",
       b("brookfield", "chinedu.okonkwo@example.com", "Parent@2026", "sch_bfc"), 200},
      {"wrong password", b("brookfield", "ngozi.okafor@brookfield.example", "wrong"), 401},
      {"unknown user", b("brookfield", "nobody@brookfield.example", "Teacher@2026"), 401},
      {"two-factor required", b("hillcrest", "admin@hillcrest.example", "Admin@2026"), 401},
      {"campus mismatch",
       b("brookfield", "ngozi.okafor@brookfield.example", "Teacher@2026", "sch_bfc"), 403},
  };
}

// Picks the nearest sample without interpolating, and sorts its own copy so the caller's order is
// kept. With 10 samples p50 gives 0.5 * 9 + 0.5 = 5, the sixth smallest; with 80 samples p99 gives
// 78.71, cut to index 78, the second largest.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = KORVANE_DEVPORTAL_BINARY;
  int starts = 10, threads = 8, rounds = 10;
  // Options are read as key and value pairs. A last key without a value is ignored, and an unknown
  // key is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--binary") binary = argv[i + 1];
    if (k == "--starts") starts = std::atoi(argv[i + 1]);
    if (k == "--threads") threads = std::atoi(argv[i + 1]);
    if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  // A write to a closed connection then returns an error instead of ending the process. An ignored
  // signal stays ignored across exec, so the portal inherits this too, which matters because
  // spawnPortal closes the read end of its stdout pipe.
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> startup;
  for (int i = 0; i < starts; ++i) {
    Child c = spawnPortal(binary);
    startup.push_back(c.readyMs);
    stopPortal(c);
  }
  std::cout << "Start-up (spawn to ready line), " << starts << " runs, fresh data folder each\n";
  std::cout << std::fixed << std::setprecision(1) << "  min " << percentile(startup, 0)
            << " ms  p50 " << percentile(startup, 0.5) << " ms  max " << percentile(startup, 1)
            << " ms\n\n";

  Child portal = spawnPortal(binary);
  auto cases = matrix();
  struct Stats {
    std::mutex m;
    std::vector<double> latencies;
    int errors = 0;
  };
  // Stats holds a mutex and can be neither copied nor moved, so the vector gets its final size
  // here and must not grow later.
  std::vector<Stats> stats(cases.size());
  std::atomic<int> total{0};
  auto begin = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread has its own client and keeps its connection alive, so threads do not queue
      // behind one shared connection.
      httplib::Client client("127.0.0.1", portal.port);
      client.set_read_timeout(60, 0);
      client.set_keep_alive(true);
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          // Shifts the starting case by thread so they do not all send the same case at once: with
          // 8 cases, thread 3 runs 3 to 7 and then 0 to 2.
          std::size_t c = (k + static_cast<std::size_t>(t)) % cases.size();
          auto s = Clock::now();
          auto res = client.Post("/api/portal/auth", cases[c].body.dump(), "application/json");
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
          // A transport failure leaves res empty and counts as an error; its elapsed time still
          // enters the latencies. The time is taken before the lock, so waiting for the mutex is
          // not measured.
          bool ok = res && res->status == cases[c].status;
          std::lock_guard lock(stats[c].m);
          stats[c].latencies.push_back(ms);
          if (!ok) ++stats[c].errors;
          ++total;
        }
      }
    });
  }
  // After the joins no worker touches stats, which is why the report below reads them without
  // locking.
  for (auto& w : workers) w.join();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  stopPortal(portal);

  std::cout << "Sign-in matrix under load: " << threads << " threads x " << rounds << " rounds x "
            << cases.size() << " cases, one portal on 127.0.0.1\n";
  std::cout << std::left << std::setw(28) << "case" << std::right << std::setw(9) << "requests"
            << std::setw(8) << "errors" << std::setw(11) << "p50 ms" << std::setw(11) << "p99 ms"
            << "\n";
  std::vector<double> all;
  int errors = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto& s = stats[c];
    // Overall percentiles need the merged samples; they cannot be worked out from the percentiles
    // of the single cases.
    all.insert(all.end(), s.latencies.begin(), s.latencies.end());
    errors += s.errors;
    std::cout << std::left << std::setw(28) << cases[c].name << std::right << std::setw(9)
              << s.latencies.size() << std::setw(8) << s.errors << std::setw(11)
              << percentile(s.latencies, 0.5) << std::setw(11) << percentile(s.latencies, 0.99)
              << "\n";
  }
  std::cout << std::left << std::setw(28) << "all" << std::right << std::setw(9) << all.size()
            << std::setw(8) << errors << std::setw(11) << percentile(all, 0.5) << std::setw(11)
            << percentile(all, 0.99) << "\n";
  std::cout << "  " << std::setprecision(1) << static_cast<double>(total) / seconds
            << " req/s over " << std::setprecision(2) << seconds << " s\n";
  return 0;
}
