/*
 * Looks up commands by name, checks their arguments and runs their handlers. Both invoke and
 * invokeNow go through find, checkArguments and runGuarded, so lookup errors, bad arguments and
 * exceptions all come back as a failed CommandResult. An async entry run by invoke is posted to
 * one of the host's two executors, and its result returns through postToMain.
 */
#include "commands/dispatcher.h"

#include "app/host_context.h"

#include <asio/post.hpp>

#include <cmath>
#include <exception>
#include <utility>

namespace korvane {
namespace {

const char* typeName(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Number:
      return "a number";
    case ArgType::Integer:
      return "an integer";
    case ArgType::Object:
      return "an object";
    case ArgType::Array:
      return "an array";
    case ArgType::StringArray:
      return "an array of strings";
    case ArgType::Any:
      return "a value";
  }
  return "a value";
}

bool matches(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::String:
      return v.is_string();
    case ArgType::Boolean:
      return v.is_boolean();
    case ArgType::Number:
      return v.is_number();
    case ArgType::Integer: {
      if (v.is_number_integer()) return true;
      if (!v.is_number_float()) return false;
      // Whole numbers from JavaScript arrive as doubles; only those an int64 holds.
      const double d = v.get<double>();
      // 3.0 passes and 3.5 does not. The bounds lie just inside the int64 limits, about 9.22e18;
      // NaN fails the comparison and infinity fails the range.
      return std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18;
    }
    case ArgType::Object:
      return v.is_object();
    case ArgType::Array:
      return v.is_array();
    case ArgType::StringArray:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!item.is_string()) return false;
      return true;
    case ArgType::Any:
      return true;
  }
  return false;
}

// Keeps a handler's exception from reaching the caller or the executor's thread, so there is still
// a result to deliver.
CommandResult runGuarded(const CommandEntry& entry, const Call& call) {
  try {
    return entry.handler(call);
  } catch (const std::exception& e) {
    return fail(entry.name + " failed: " + e.what());
  } catch (...) {
    return fail(entry.name + " failed");
  }
}

}  // namespace

// Reports the first problem in schema order, or an empty string when there is none. Keys that no
// spec names are not looked at.
std::string checkArguments(const std::vector<ArgSpec>& specs, const Json& args) {
  if (!args.is_object()) return "invalid args: expected one JSON object of named arguments";
  for (const auto& spec : specs) {
    auto it = args.find(spec.name);
    if (it == args.end() || it->is_null()) {
      if (spec.required) return "invalid args: missing required key `" + spec.name + "`";
      continue;
    }
    if (!matches(spec.type, *it))
      return "invalid args: `" + spec.name + "` must be " + typeName(spec.type);
  }
  return {};
}

void Dispatcher::add(CommandEntry entry) {
  // The name is copied first because the entry is moved in the next statement. Adding a name again
  // replaces the earlier entry.
  auto name = entry.name;
  entries_[name] = std::move(entry);
}

// The pointer leads into the map, whose elements stay in place when others are added.
const CommandEntry* Dispatcher::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

// An unknown name or bad arguments reach `done` at once on the calling thread, for async entries
// too.
void Dispatcher::invoke(const std::string& name, Json args, Bytes bytes, HostContext& host,
                        std::string windowLabel, std::function<void(CommandResult)> done) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) {
    done(fail("command " + name + " not found"));
    return;
  }
  // Lets a command without required arguments be called with none, since checkArguments accepts
  // only an object.
  if (args.is_null()) args = Json::object();
  if (auto problem = checkArguments(entry->args, args); !problem.empty()) {
    done(fail("command " + name + ": " + problem));
    return;
  }
  if (!entry->async) {
    Call call{args, bytes, host, windowLabel};
    done(runGuarded(*entry, call));
    return;
  }
  auto& executor = entry->databaseLane ? host.databaseRuntime() : host.runtime();
  // The task owns the arguments, bytes and label, because Call only refers to the first two. The
  // entry and host are not copied, so the dispatcher and host must outlive queued tasks.
  asio::post(executor, [entry, &host, args = std::move(args), bytes = std::move(bytes),
                        windowLabel = std::move(windowLabel), done = std::move(done)]() mutable {
    Call call{args, bytes, host, windowLabel};
    // Shared ownership lets the closure be copied without copying the result, which is moved out
    // when `done` runs.
    auto result = std::make_shared<CommandResult>(runGuarded(*entry, call));
    host.shell().postToMain([result, done = std::move(done)] { done(std::move(*result)); });
  });
}

CommandResult Dispatcher::invokeNow(const std::string& name, const Json& args, HostContext& host,
                                    const Bytes& bytes, const std::string& windowLabel) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return fail("command " + name + " not found");
  // A local copy is needed because `args` is const and null must become an empty object; it lives
  // until the handler returns.
  Json checked = args.is_null() ? Json::object() : args;
  if (auto problem = checkArguments(entry->args, checked); !problem.empty())
    return fail("command " + name + ": " + problem);
  Call call{checked, bytes, host, windowLabel};
  return runGuarded(*entry, call);
}

}  // namespace korvane
