// Application information, deployment settings, events and process exit.
#include "app/host_context.h"
#include "app/identity.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"

namespace korvane {
namespace {

// The processor family in the release manifest's terms.
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "x86";
#else
    "unknown";
#endif

}  // namespace

void registerAppCommands(Dispatcher& d) {
  // The platform is a fixed string, while the architecture is settled at compile time by the
  // target's predefined macros.
  d.add({"app_info", {}, false, [](const Call&) -> CommandResult {
           return Reply(Json{{"name", identity::kProductName},
                             {"version", identity::kVersion},
                             {"identifier", identity::kIdentifier},
                             {"description", identity::kDescription},
                             {"platform", "linux"},
                             {"arch", kArch}});
         }});
  // Settings are turned into JSON anew on each call rather than kept from registration.
  d.add({"app_config", {}, false, [](const Call& call) -> CommandResult {
           return Reply(call.host.settings().toJson());
         }});
  d.add({"event_emit",
         {{"event", ArgType::String, true}, {"payload", ArgType::Any, false}},
         false,
         [](const Call& call) -> CommandResult {
           // A reference into the call's own arguments, so the name is not copied; it is used only
           // while the call is alive.
           const auto& name = call.args.at("event").get_ref<const std::string&>();
           // The host's own events cannot be forged from the page.
           if (name.rfind("korvane://", 0) == 0)
             return fail("events named korvane://... are emitted by the host only");
           // An event sent without a payload is emitted with null.
           call.host.shell().emit(name, call.args.value("payload", Json(nullptr)));
           return Reply(nullptr);
         }});
  d.add({"process_exit",
         {{"code", ArgType::Integer, false}},
         false,
         [](const Call& call) -> CommandResult {
           // Set before the shell is asked to exit. http_fetch gives curl's progress callback this
           // same flag, so transfers still running stop instead of holding up the shutdown.
           call.host.flags().quit.store(true);
           // Without a code the process exits with 0.
           call.host.shell().exit(call.args.value("code", 0));
           return Reply(nullptr);
         }});
}

}  // namespace korvane
