/*
 * Decides which bytes of a stored file a request gets and streams them from disk. serveFile takes
 * the size, lets decideRange turn the Range header into whole, partial or unsatisfiable, sets
 * status and headers from that, and hands the library a callback that reads the body in chunks.
 * Range ends are inclusive throughout, so a length is end - start + 1.
 */
#include "files.h"

#include "server.h"

#include <fstream>
#include <memory>

namespace korvane::devportal {

namespace {

std::optional<std::uint64_t> parseNumber(const std::string& s) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the
  // multiplication below cannot wrap. Longer numbers make the caller ignore the header.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string safeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    // Quotes, backslashes and line breaks become underscores, so the name cannot end the quoted
    // string in Content-Disposition.
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? "download" : out;
}

}  // namespace

RangeDecision decideRange(const std::string& header, std::uint64_t size) {
  RangeDecision full;
  std::string h = trim(header);
  if (h.empty()) return full;
  if (lower(h.substr(0, 6)) != "bytes=") return full;
  std::string spec = trim(h.substr(6));
  if (spec.find(',') != std::string::npos) return full;
  auto dash = spec.find('-');
  if (dash == std::string::npos) return full;
  std::string first = trim(spec.substr(0, dash));
  std::string last = trim(spec.substr(dash + 1));
  RangeDecision unsatisfiable{RangeKind::kUnsatisfiable, 0, 0};
  // Suffix form, the last n bytes: "bytes=-500" of 1200 bytes gives 700-1199, and an n above the
  // size gives the whole file as a partial reply. The zero checks come first because size - 1
  // would wrap for an empty file.
  if (first.empty()) {
    auto n = parseNumber(last);
    if (!n) return full;
    if (*n == 0 || size == 0) return unsatisfiable;
    std::uint64_t start = size > *n ? size - *n : 0;
    return {RangeKind::kPartial, start, size - 1};
  }
  auto start = parseNumber(first);
  if (!start) return full;
  std::optional<std::uint64_t> end;
  if (!last.empty()) {
    end = parseNumber(last);
    if (!end || *end < *start) return full;
  }
  // Also catches an empty file, as no start is below 0, which keeps size - 1 from wrapping in the
  // next step. An end past the file is clamped: "bytes=100-5000" of 1200 bytes gives 100-1199.
  if (*start >= size) return unsatisfiable;
  std::uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
  return {RangeKind::kPartial, *start, stop};
}

std::optional<ApiError> serveFile(Call& call, const std::filesystem::path& file,
                                  const std::string& contentType, const std::string& downloadName,
                                  bool inlineView) {
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return apiError(404, "File not found.", "NOT_FOUND");
  // This version of the HTTP library applies Range headers to every reply on its own and reads
  // past the end of the body for a range that ends beyond it. Ranges are answered here, so the
  // request's parsed ranges are cleared before the library sees the reply. (The request object
  // is owned, non-const, by the library; handlers only receive a const view of it.)
  const_cast<httplib::Request&>(call.req).ranges.clear();

  RangeDecision d = call.fault.ignoreRange ? RangeDecision{}
                                           : decideRange(call.req.get_header_value("Range"), size);
  httplib::Response& res = call.res;
  res.set_header("Accept-Ranges", call.fault.ignoreRange ? "none" : "bytes");
  if (!downloadName.empty()) {
    res.set_header("Content-Disposition", std::string(inlineView ? "inline" : "attachment") +
                                              "; filename=\"" + safeFileName(downloadName) + "\"");
  }
  if (d.kind == RangeKind::kUnsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return std::nullopt;
  }
  std::uint64_t start = d.kind == RangeKind::kPartial ? d.start : 0;
  std::uint64_t length = d.kind == RangeKind::kPartial ? d.end - d.start + 1 : size;
  if (d.kind == RangeKind::kPartial) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(d.start) + "-" +
                                        std::to_string(d.end) + "/" + std::to_string(size));
  } else {
    res.status = 200;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*in) return apiError(404, "File not found.", "NOT_FOUND");
  std::int64_t dropAfter = call.fault.dropAfterBytes;
  // The callback runs after serveFile has returned, so it shares ownership of the stream. Its
  // offset counts from the start of the body, hence start + offset in the file.
  res.set_content_provider(
      static_cast<std::size_t>(length), contentType,
      [in, start, dropAfter](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
        std::size_t chunk = std::min<std::size_t>(want, 65536);
        bool cut = false;
        // The limit counts body bytes. With 100000 and full chunks, the first call sends 65536
        // bytes, the second sends 34464 and returns false, which ends the reply short of its
        // announced length.
        if (dropAfter >= 0) {
          auto limit = static_cast<std::size_t>(dropAfter);
          if (offset >= limit) return false;
          if (offset + chunk > limit) {
            chunk = limit - offset;
            cut = true;
          }
        }
        std::string buf(chunk, '\0');
        in->seekg(static_cast<std::streamoff>(start + offset));
        in->read(buf.data(), static_cast<std::streamsize>(chunk));
        if (in->gcount() != static_cast<std::streamsize>(chunk)) return false;
        sink.write(buf.data(), chunk);
        return !cut;
      });
  return std::nullopt;
}

}  // namespace korvane::devportal
