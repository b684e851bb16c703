// One dispatch table for host commands and facility commands. Each entry
// names its argument schema and whether it runs on the asynchronous runtime.
// Arguments are checked here, before a command runs.
#pragma once

#include "commands/result.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class HostContext;

enum class ArgType { String, Boolean, Number, Integer, Object, Array, StringArray, Any };

struct ArgSpec {
  std::string name;
  ArgType type;
  bool required = true;  // optional arguments may be absent or null
};

// Everything a command may use while it runs. `args` has been checked against
// the entry's schema; `bytes` holds a binary argument sent beside the JSON.
struct Call {
  const Json& args;
  const Bytes& bytes;
  HostContext& host;
  std::string windowLabel;  // the window whose page sent the call
};

using Handler = std::function<CommandResult(const Call&)>;

struct CommandEntry {
  std::string name;
  std::vector<ArgSpec> args;
  bool async = false;
  Handler handler;
  // Async commands on the database lane run one at a time, in the order they
  // arrived, on a thread of their own.
  bool databaseLane = false;
};

// Text of the bridge's own argument errors.
std::string checkArguments(const std::vector<ArgSpec>& specs, const Json& args);

class Dispatcher {
 public:
  void add(CommandEntry entry);
  [[nodiscard]] const CommandEntry* find(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> names() const;

  // Runs a command: synchronous ones on the calling thread, asynchronous ones
  // on the runtime (or the database lane). `done` is called exactly once; for async commands it is
  // called on the main loop through the host's `postToMain`.
  void invoke(const std::string& name, Json args, Bytes bytes, HostContext& host,
              std::string windowLabel, std::function<void(CommandResult)> done) const;

  // Runs a command to completion on the calling thread, whatever its entry
  // says. For tests and for callers already off the main loop.
  CommandResult invokeNow(const std::string& name, const Json& args, HostContext& host,
                          const Bytes& bytes = {}, const std::string& windowLabel = "main") const;

 private:
  std::map<std::string, CommandEntry> entries_;
};

}  // namespace korvane
