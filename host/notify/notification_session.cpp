#include "notify/notification_session.h"

#include <utility>

#include "app/text.h"

namespace korvane::notify {

std::string trimId(std::string_view id) { return std::string(trimWhitespace(id)); }

SeenIds::SeenIds(const SeenIds& other) {
  for (const auto& id : other.order_) add(id);
}

SeenIds& SeenIds::operator=(const SeenIds& other) {
  if (this != &other) {
    order_.clear();
    index_.clear();
    for (const auto& id : other.order_) add(id);
  }
  return *this;
}

bool SeenIds::add(std::string_view raw) {
  std::string id = trimId(raw);
  if (id.empty()) return false;
  if (auto it = index_.find(id); it != index_.end()) {
    order_.splice(order_.end(), order_, it->second);
    return true;
  }
  order_.push_back(id);
  index_.emplace(std::move(id), std::prev(order_.end()));
  return true;
}

void SeenIds::keepNewest(std::size_t keep) {
  while (order_.size() > keep) {
    index_.erase(order_.front());
    order_.pop_front();
  }
}

std::vector<std::string> SeenIds::inOrder() const { return {order_.begin(), order_.end()}; }

void NotificationSessions::set(const std::string& userId, const std::string& token,
                               const std::string& notificationsUrl,
                               const std::vector<std::string>& seenIds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.store(true);
    if (!session_ || session_->userId != userId) {
      session_.emplace();
      session_->userId = userId;
      session_->generation = nextGeneration_++;
    }
    session_->token = token;
    session_->notificationsUrl = notificationsUrl;
    for (const auto& id : seenIds) session_->seenIds.add(id);
    if (!session_->seenIds.empty()) session_->primed = true;
  }
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake = wake_;
  }
  if (wake) wake();
}

void NotificationSessions::markSeen(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return;
  for (const auto& id : ids) session_->seenIds.add(id);
  session_->primed = true;
  if (session_->seenIds.size() > kSeenTrimAbove) session_->seenIds.keepNewest(kSeenKeep);
}

void NotificationSessions::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.store(false);
  session_.reset();
}

std::optional<SessionCopy> NotificationSessions::copy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_;
}

bool NotificationSessions::addSeenIfCurrent(std::uint64_t generation,
                                            const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->generation != generation) return false;
  for (const auto& id : ids) session_->seenIds.add(id);
  return true;
}

bool NotificationSessions::primeIfCurrent(std::uint64_t generation,
                                          const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->generation != generation) return false;
  for (const auto& id : ids) session_->seenIds.add(id);
  session_->primed = true;
  return true;
}

bool NotificationSessions::discardIfCurrent(std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->generation != generation) return false;
  active_.store(false);
  session_.reset();
  return true;
}

void NotificationSessions::setWakeListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  wake_ = std::move(listener);
}

}  // namespace korvane::notify
