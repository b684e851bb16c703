// Posting notifications (used by the control API and by features that announce things).
#pragma once

#include "common.h"

#include <string>

namespace korvane::devportal {

class Store;

struct NewNotification {
  std::string groupId;
  std::string campusId;  // empty: every campus of the group
  std::string userId;    // empty: everyone of the audience
  std::string audience;  // comma-separated roles; empty: every role
  std::string source = "SCHOOL_ANNOUNCEMENT";
  std::string category;
  std::string title;
  std::string body;
  std::string senderName;
  std::string routeTab;
  Json attachment;  // null or {fileName, mimeType, ...}
};

// Stores the notification and bumps the sections that list it. Returns its id.
std::string postNotification(Store& store, const NewNotification& n);

}  // namespace korvane::devportal
