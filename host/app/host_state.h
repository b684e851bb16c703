// Process-wide host state: a handful of atomic flags. All start false.
#pragma once

#include <atomic>

namespace korvane {

struct HostFlags {
  std::atomic<bool> quit{false};
  std::atomic<bool> examActive{false};
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> noticeShown{false};
  std::atomic<bool> downloadInProgress{false};
  std::atomic<bool> pauseRequested{false};
  std::atomic<bool> cancelRequested{false};
};

}  // namespace korvane
