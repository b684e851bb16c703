// Commands that measure the bridge itself. Registered only when the host
// runs under automation (tests and benchmarks), never in a normal session.
#pragma once

#include <cstdint>

namespace korvane {

class Dispatcher;

void registerDiagnosticCommands(Dispatcher& dispatcher, std::int64_t mainStartedAtMs);

}  // namespace korvane
