// Every domain registers its REST routes and its sync actions here. A new feature adds its own
// handlers_<domain>.cpp with one register function and lists it in registerAllRoutes().
#pragma once

namespace korvane::devportal {

class Portal;

void registerAuthRoutes(Portal& portal);          // handlers_auth.cpp
void registerAccountRoutes(Portal& portal);       // handlers_accounts.cpp
void registerSyncRoutes(Portal& portal);          // handlers_sync.cpp
void registerNotificationRoutes(Portal& portal);  // handlers_notifications.cpp
void registerUploadRoutes(Portal& portal);        // handlers_uploads.cpp
void registerReleaseRoutes(Portal& portal);       // handlers_releases.cpp
void registerBootstrapRoutes(Portal& portal);     // handlers_bootstrap.cpp
void registerEnoteRoutes(Portal& portal);         // handlers_enotes.cpp
void registerExamRoutes(Portal& portal);          // handlers_exams.cpp
void registerControlRoutes(Portal& portal);       // control.cpp (only with a control token)

inline void registerAllRoutes(Portal& portal) {
  registerAuthRoutes(portal);
  registerAccountRoutes(portal);
  registerSyncRoutes(portal);
  registerNotificationRoutes(portal);
  registerUploadRoutes(portal);
  registerReleaseRoutes(portal);
  registerBootstrapRoutes(portal);
  registerEnoteRoutes(portal);
  registerExamRoutes(portal);
  registerControlRoutes(portal);
}

}  // namespace korvane::devportal
