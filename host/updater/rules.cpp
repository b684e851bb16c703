/*
 * Computes the updater's numbers and yes-or-no decisions from its arguments alone, with no state
 * kept between calls, so a caller must carry the last speed, percent and byte counts itself. For
 * the speed, speedSample feeds smoothSpeed, wholeSpeed turns the result into an integer, and
 * etaSeconds can divide by that. A total of 0 means unknown throughout. Input that can't be used
 * gives nullopt, a fallback or a restart, and the arithmetic is guarded against wrapping and
 * division by zero.
 */
#include "updater/rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/text.h"
#include "facilities/remote_size.h"
#include "facilities/url.h"

namespace korvane::updater {
namespace {

// 128 bits hold any 64-bit count times 100; __extension__ keeps pedantic builds from warning about
// the non-standard type.
__extension__ using Wide = unsigned __int128;

}  // namespace

std::uint8_t cappedPercent(std::uint64_t downloaded, std::uint64_t total, std::uint8_t cap,
                           std::uint8_t otherwise) {
  if (total == 0) return otherwise;
  if (downloaded >= total) return cap;                               // 100 or more
  const auto percent = static_cast<Wide>(downloaded) * 100 / total;  // cannot wrap
  // The minimum is taken before narrowing, so the value fits in 8 bits.
  return static_cast<std::uint8_t>(std::min<Wide>(percent, cap));
}

std::uint8_t downloadPercent(std::uint64_t downloaded, std::uint64_t total) {
  if (total > 0) return cappedPercent(downloaded, total, 98, 0);
  // The limit is reached at 95 * 262,144 = 24,903,680 bytes. Narrowing before the minimum would
  // let larger counts wrap to a small percent.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(downloaded / kUnknownTotalStep, 95));
}

double smoothSpeed(double old, double sample) {
  if (old <= 0) return sample;
  return kSpeedSmoothing * sample + (1.0 - kSpeedSmoothing) * old;
}

double speedSample(std::uint64_t windowBytes, std::uint64_t downloaded, double elapsedSeconds) {
  if (elapsedSeconds <= 0) return 0;
  // The counts are unsigned, so a plain subtraction after a restart would wrap to a huge speed.
  const std::uint64_t moved = downloaded > windowBytes ? downloaded - windowBytes : 0;
  return static_cast<double>(moved) / elapsedSeconds;
}

std::uint64_t wholeSpeed(double smoothed) {
  // Written as a negation because every comparison with NaN is false; `smoothed <= 0` would let
  // NaN through to the cast.
  if (!(smoothed > 0)) return 0;  // negative or NaN
  // The literal rounds to 2^64 as a double, so whatever passes this line fits in 64 bits.
  if (smoothed >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(smoothed);
}

std::uint64_t etaSeconds(std::uint64_t downloaded, std::uint64_t total, std::uint64_t speed) {
  // This also covers an unknown total, as no count is below 0, and keeps the subtraction below
  // from wrapping.
  if (speed == 0 || downloaded >= total) return 0;
  return std::max<std::uint64_t>(1, (total - downloaded) / speed);
}

long backoffMs(int attempt) { return std::min(static_cast<long>(attempt) * 1200L, 4800L); }

bool shouldEmitProgress(std::uint8_t percent, std::uint8_t lastPercent, long msSinceLastEvent) {
  return percent > lastPercent || msSinceLastEvent >= kProgressIntervalMs;
}

std::optional<std::uint64_t> contentRangeTotal(std::string_view contentRange) {
  const auto slash = contentRange.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // A slash at the very end is fine: substr then gives an empty view.
  return parseUnsignedDecimal(trimWhitespace(contentRange.substr(slash + 1)));
}

std::optional<std::uint64_t> completeOnRangeNotSatisfiable(std::uint64_t downloaded,
                                                           std::uint64_t total,
                                                           std::string_view contentRange) {
  // Returns the total, not the bytes on disk: 5000 of 3000 gives 3000. When the file is still
  // short of a known total, the header is consulted after all and may complete it with its own
  // length.
  if (total > 0 && downloaded >= total) return total;
  std::string_view value = trimWhitespace(contentRange);
  if (value.size() < 5) return std::nullopt;
  std::string unit(value.substr(0, 5));
  // Lower-cases ASCII by hand, so the result does not depend on the locale.
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (unit != "bytes") return std::nullopt;
  value = trimWhitespace(value.substr(5));
  if (value.substr(0, 2) != "*/") return std::nullopt;
  auto length = parseUnsignedDecimal(value.substr(2));
  if (!length || *length == 0 || *length != downloaded) return std::nullopt;
  return *length;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  // max - b cannot wrap, whereas testing a + b would come after the overflow.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<std::string> normaliseChecksum(std::string_view given) {
  std::string_view text = trimWhitespace(given);
  if (text.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (char c : text) {
    // Lower-casing goes first, so the test below needs just one range of letters; a "G" becomes
    // "g" and is refused there.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

ResumeDecision decideResume(const std::optional<std::string>& markerText, std::string_view url,
                            bool partialExists) {
  // Only the marker is trimmed; the URLs must otherwise match character for character.
  if (markerText && partialExists && trimWhitespace(*markerText) == url)
    return ResumeDecision::Resume;
  return ResumeDecision::Restart;
}

bool isWebUrl(const std::string& url) {
  auto parsed = parseUrl(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty();
}

std::size_t formatCheckLength(PackageKind kind) {
  // The shell announcement must lie wholly within these 4096 bytes to be found by a caller that
  // reads no more than this.
  return kind == PackageKind::WindowsInstaller ? 2 : 4096;
}

bool isWindowsInstaller(std::string_view head) { return head.substr(0, 2) == "MZ"; }

bool isSelfExtractingPackage(std::string_view head) {
  // The line end is part of the match, so "#!/bin/sh -e" or a CRLF file is refused.
  return head.substr(0, 10) == "#!/bin/sh\n" &&
         head.find("\necho \"This is a self-extracting archive.\"\n") != std::string_view::npos;
}

bool hasPackageFormat(PackageKind kind, std::string_view head) {
  return kind == PackageKind::WindowsInstaller ? isWindowsInstaller(head)
                                               : isSelfExtractingPackage(head);
}

std::string checksumMismatchMessage(std::string_view expected, std::string_view digest) {
  // substr from 0 accepts a shorter digest and then shows it whole.
  return "Security check failed: installer SHA-256 mismatch (expected " +
         std::string(expected.substr(0, 12)) + "..., got " + std::string(digest.substr(0, 12)) +
         "...).";
}

std::filesystem::path installPrefix(const std::optional<std::string>& prefixSetting,
                                    const std::filesystem::path& runningExecutable,
                                    const std::filesystem::path& home) {
  if (prefixSetting && !prefixSetting->empty()) {
    std::filesystem::path given(*prefixSetting);
    // lexically_normal works on the text alone: the folder need not exist and symbolic links are
    // not followed.
    if (given.is_absolute()) return given.lexically_normal();
  }
  const auto folder = runningExecutable.parent_path();
  // The last test keeps /bin/korvane from making the root folder the prefix.
  if (runningExecutable.is_absolute() && folder.filename() == "bin" &&
      folder.parent_path() != folder.root_path())
    return folder.parent_path();
  return home / ".local";
}

}  // namespace korvane::updater
