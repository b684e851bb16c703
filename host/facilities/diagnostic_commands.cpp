#include "facilities/diagnostic_commands.h"

#include "commands/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvane {

void registerDiagnosticCommands(Dispatcher& d, std::int64_t mainStartedAtMs) {
  // Byte path, page to host: the payload arrives as raw bytes.
  d.add({"diag_sink", {{"data", ArgType::Any, true}}, false, [](const Call& call) -> CommandResult {
           std::uint32_t sum = 0;
           for (unsigned char b : call.bytes) sum = sum * 31u + b;
           return Reply(Json{{"length", call.bytes.size()}, {"sum", sum}});
         }});
  // Byte path, host to page.
  d.add({"diag_source",
         {{"length", ArgType::Integer, true}},
         false,
         [](const Call& call) -> CommandResult {
           const auto n = call.args.at("length").get<std::int64_t>();
           if (n < 0 || n > (256 << 20)) return fail("length out of range");
           // The pattern repeats every 256 bytes; build it by doubling copies
           // so the measurement is the transfer, not the filling.
           Bytes out(static_cast<std::size_t>(n));
           for (std::size_t i = 0; i < out.size() && i < 256; ++i)
             out[i] = static_cast<unsigned char>((i * 13 + 5) & 0xff);
           for (std::size_t filled = 256; filled < out.size(); filled *= 2)
             std::copy_n(out.begin(), std::min(filled, out.size() - filled),
                         out.begin() + static_cast<std::ptrdiff_t>(filled));
           return Reply::withBytes(Json::object(), "data", std::move(out));
         }});
  // JSON path, for comparison: a string argument and a string result.
  d.add({"diag_text",
         {{"text", ArgType::String, false}, {"length", ArgType::Integer, false}},
         false,
         [](const Call& call) -> CommandResult {
           if (auto it = call.args.find("text"); it != call.args.end() && it->is_string())
             return Reply(Json{{"length", it->get_ref<const std::string&>().size()}});
           const auto n = call.args.value("length", std::int64_t{0});
           if (n < 0 || n > (256 << 20)) return fail("length out of range");
           return Reply(Json(std::string(static_cast<std::size_t>(n), 'k')));
         }});
  // A slow asynchronous command, for replies that outlive their page.
  d.add(
      {"diag_sleep", {{"ms", ArgType::Integer, true}}, true, [](const Call& call) -> CommandResult {
         const auto ms = std::clamp<std::int64_t>(call.args.at("ms").get<std::int64_t>(), 0, 10000);
         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         return Reply(Json{{"slept", ms}});
       }});
  d.add({"diag_timings", {}, false, [mainStartedAtMs](const Call&) -> CommandResult {
           return Reply(Json{{"mainStartedAtMs", mainStartedAtMs}});
         }});
}

}  // namespace korvane
