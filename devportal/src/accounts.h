// Rules of accounts shared by registration, profile and sign-in: portal codes, e-mail
// addresses and profile changes.
#pragma once

#include "common.h"

#include <optional>
#include <string>

namespace korvane::devportal {

class Store;
struct Principal;

// Why a portal code cannot be registered (format or reserved name), or empty. Whether it is
// already taken is a separate question for the store.
std::string subdomainProblem(const std::string& code);
bool looksLikeEmail(const std::string& email);
// The registration form's rules: 8+ characters, upper and lower case, a digit, one of @$!%*?&.
std::string registrationPasswordProblem(const std::string& password);

struct ProfileChange {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> passwordHash;  // derived before the store is locked
};

// Applies a profile change for the signed-in user (the store locked by the caller) and bumps
// the sections that show the profile. Returns the profile as GET PROFILE shows it.
Result<Json> writeProfile(Store& store, const Principal& user, const ProfileChange& change);
Json profileOf(Store& store, const std::string& userId);

}  // namespace korvane::devportal
