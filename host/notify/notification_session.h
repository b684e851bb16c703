// The notification session the UI registers for the background poller: who
// is signed in, the bearer token, the portal's notification list URL, and the
// ids already shown or known. At most one per process, behind one mutex; the
// mutex is held only to copy, replace or update it, never across a request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::notify {

inline constexpr std::size_t kSeenTrimAbove = 800;
inline constexpr std::size_t kSeenKeep = 500;

// Ids as given, trimmed of white space; a blank id is never stored.
std::string trimId(std::string_view id);

// A set of ids that remembers the order they were added in, so that a trim
// keeps the most recently added ones. Adding an id that is already there
// makes it the most recent.
class SeenIds {
 public:
  SeenIds() = default;
  SeenIds(const SeenIds& other);
  SeenIds& operator=(const SeenIds& other);
  SeenIds(SeenIds&&) noexcept = default;
  SeenIds& operator=(SeenIds&&) noexcept = default;

  // Trims `id`; false (and nothing stored) when it is blank.
  bool add(std::string_view id);
  [[nodiscard]] bool contains(const std::string& id) const { return index_.count(id) != 0; }
  [[nodiscard]] std::size_t size() const { return order_.size(); }
  [[nodiscard]] bool empty() const { return order_.empty(); }
  // Drops all but the `keep` most recently added ids.
  void keepNewest(std::size_t keep);
  // Oldest first.
  [[nodiscard]] std::vector<std::string> inOrder() const;

 private:
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

// A copy of the session, taken under the lock. `generation` names the
// registration it came from: a sign-out, or a registration of another user,
// starts a new one, so a poll cycle that straddles either writes nothing back.
struct SessionCopy {
  std::string userId;
  std::string token;
  std::string notificationsUrl;
  SeenIds seenIds;
  bool primed = false;
  std::uint64_t generation = 0;
};

// Keeps the host's session-active flag in step with the session: the flag is
// written under the same lock, so a revocation cannot clear it for a session
// registered while the revoked cycle was running.
class NotificationSessions {
 public:
  explicit NotificationSessions(std::atomic<bool>& sessionActive) : active_(sessionActive) {}
  NotificationSessions(const NotificationSessions&) = delete;
  NotificationSessions& operator=(const NotificationSessions&) = delete;

  // set_notification_session: keeps the seen ids and primed state when the
  // same user registers again, else starts afresh; adds `seenIds` (blank ones
  // ignored); primed once any id is known. Signals the wake-up afterwards.
  void set(const std::string& userId, const std::string& token, const std::string& notificationsUrl,
           const std::vector<std::string>& seenIds);
  // mark_notification_ids_seen: nothing without a session. Adds the ids, sets
  // primed, and trims to the newest kSeenKeep when more than kSeenTrimAbove.
  void markSeen(const std::vector<std::string>& ids);
  // clear_notification_session.
  void clear();

  [[nodiscard]] std::optional<SessionCopy> copy() const;

  // Write-backs of a poll cycle: each applies only while the session is still
  // the one of `generation`, and reports whether it did.
  bool addSeenIfCurrent(std::uint64_t generation, const std::vector<std::string>& ids);
  bool primeIfCurrent(std::uint64_t generation, const std::vector<std::string>& ids);
  bool discardIfCurrent(std::uint64_t generation);

  // The wake-up signal's receiver (the poller). Called after set(), outside
  // the lock. Pass an empty function to disconnect.
  void setWakeListener(std::function<void()> listener);

 private:
  std::atomic<bool>& active_;
  mutable std::mutex mutex_;
  std::optional<SessionCopy> session_;
  std::uint64_t nextGeneration_ = 1;
  std::mutex wakeMutex_;
  std::function<void()> wake_;
};

}  // namespace korvane::notify
