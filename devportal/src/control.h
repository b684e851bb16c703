// The test control API under /__control/: only when the portal was started with a control
// token, only from loopback peers, and only with the token in X-Control-Token.
#pragma once

#include "common.h"

#include <optional>
#include <string>

namespace korvane::devportal {

enum class ControlAccess { kAllowed, kNotLoopback, kMissingToken, kWrongToken };

ControlAccess controlAccess(const std::string& remoteAddr, const std::string& presentedToken,
                            const std::string& configuredToken);

struct Call;

// The refusal for a control call that may not pass (see controlAccess), or nothing.
std::optional<ApiError> checkControlAccess(Call& call);

}  // namespace korvane::devportal
