// Serving stored files: byte ranges (one range per request; HEAD answers the same headers), a
// 416 past the end, and fault injection's dropped connection.
#pragma once

#include "common.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane::devportal {

struct Call;

enum class RangeKind { kFull, kPartial, kUnsatisfiable };

struct RangeDecision {
  RangeKind kind = RangeKind::kFull;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// What a Range header asks of a file of `size` bytes. A header that is not a single valid
// "bytes=" range is ignored (the whole file is sent), as HTTP allows.
RangeDecision decideRange(const std::string& header, std::uint64_t size);

// Answers the call with the file (200, 206 or 416). `downloadName` non-empty adds a
// Content-Disposition (attachment, or inline when `inlineView`).
std::optional<ApiError> serveFile(Call& call, const std::filesystem::path& file,
                                  const std::string& contentType, const std::string& downloadName,
                                  bool inlineView);

}  // namespace korvane::devportal
