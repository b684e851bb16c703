// The test control API under /__control/: only when the portal was started with a control
// token, only from loopback peers, and only with the token in X-Control-Token.
#pragma once

#include <string>

namespace korvane::devportal {

enum class ControlAccess { kAllowed, kNotLoopback, kMissingToken, kWrongToken };

ControlAccess controlAccess(const std::string& remoteAddr, const std::string& presentedToken,
                            const std::string& configuredToken);

}  // namespace korvane::devportal
