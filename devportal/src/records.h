// Read models shared by several endpoints: the school record, the session user, students,
// academic calendar and the notification list. All take the store locked by the caller.
#pragma once

#include "common.h"

#include <string>

namespace korvane::devportal {

class Store;
struct Principal;

// The school's identity and branding as provisioning and sign-in return it.
Json schoolRecord(Store& store, const std::string& groupId);
// The branding of one campus (school `name`, `campusName`, colours, logo, group).
Json campusRecord(Store& store, const std::string& campusId);
// The signed-in user as sign-in returns it.
Json userRecord(Store& store, const std::string& userId);
// One student with class and arm names.
Json studentRecord(Store& store, const std::string& studentId);
Json studentsOfCampus(Store& store, const std::string& campusId);
// Sessions (each with its `terms`) of a campus, and the active session and term.
Json calendarOf(Store& store, const std::string& campusId);
Json activeSession(Store& store, const std::string& campusId);
Json activeTerm(Store& store, const std::string& campusId);

// The audience name a role reads notifications under.
std::string audienceOf(const std::string& role);
// The notifications a user sees on a campus (empty campus: every campus the user may use),
// newest first, with `isRead`.
// The newest `limit` notifications in view; a negative limit lists them all.
Json notificationsFor(Store& store, const Principal& user, const std::string& campusId,
                      std::int64_t limit = 200);

// The logo path of a tenant, served by the portal itself.
std::string logoPath(const std::string& groupId);

}  // namespace korvane::devportal
