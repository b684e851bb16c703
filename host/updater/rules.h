// The installer updater's arithmetic and decisions, as pure functions over
// plain values: percent, speed, time left, the pause between attempts, the
// Content-Range total, the resume decision and the package format checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::updater {

inline constexpr int kHttpAttempts = 8;
inline constexpr int kLastHttp11Attempt = 6;
inline constexpr double kSpeedWindowSeconds = 0.35;
inline constexpr double kSpeedSmoothing = 0.35;
inline constexpr long kProgressIntervalMs = 160;
inline constexpr std::uint64_t kUnknownTotalStep = 262'144;
inline constexpr std::uint64_t kSmallestInstaller = 1'000'000;
inline constexpr std::size_t kChecksumReadSize = 65'536;

// While downloading: total known, min(downloaded * 100 / total, 98); total
// unknown (0), min(downloaded / 262 144, 95).
std::uint8_t downloadPercent(std::uint64_t downloaded, std::uint64_t total);

// min(downloaded * 100 / total, cap) for a known total, else `otherwise`.
std::uint8_t cappedPercent(std::uint64_t downloaded, std::uint64_t total, std::uint8_t cap,
                           std::uint8_t otherwise);

// One step of the smoothed speed: the sample itself while `old` <= 0, else
// 0.35 * sample + 0.65 * old.
double smoothSpeed(double old, double sample);

// Bytes per second over a window; negative progress counts as 0.
double speedSample(std::uint64_t windowBytes, std::uint64_t downloaded, double elapsedSeconds);

// The smoothed speed as a whole number: negative (or not a number) is 0, too
// large saturates.
std::uint64_t wholeSpeed(double smoothed);

// 0 when the speed is 0 or nothing is left; else max(1, left / speed).
std::uint64_t etaSeconds(std::uint64_t downloaded, std::uint64_t total, std::uint64_t speed);

// min(attempt * 1200, 4800) ms.
long backoffMs(int attempt);

// An event goes out when the percent rises, otherwise at most one per 160 ms.
bool shouldEmitProgress(std::uint8_t percent, std::uint8_t lastPercent, long msSinceLastEvent);

// The total after the last "/" of a Content-Range value, when it is an
// unsigned decimal number ("*" is not).
std::optional<std::uint64_t> contentRangeTotal(std::string_view contentRange);

// A 416 answer ends the download as complete when the known total is on disk,
// or when its Content-Range reads "bytes */N" with N the bytes on disk (a
// partial file that was already whole when the call began). Returns the
// total to use, or nullopt when the 416 is a failure.
std::optional<std::uint64_t> completeOnRangeNotSatisfiable(std::uint64_t downloaded,
                                                           std::uint64_t total,
                                                           std::string_view contentRange);

// total + extra without wrapping.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

// The expected checksum trimmed and in lower case, when it is exactly 64
// hexadecimal characters; nullopt otherwise.
std::optional<std::string> normaliseChecksum(std::string_view given);

enum class ResumeDecision { Resume, Restart };

// Resume when the URL marker was read, its trimmed text is the URL and the
// partial file exists; otherwise start again from 0.
ResumeDecision decideResume(const std::optional<std::string>& markerText, std::string_view url,
                            bool partialExists);

// True for an absolute http or https URL with a host. Nothing else is ever
// requested or handed to the system's curl.
bool isWebUrl(const std::string& url);

// Installer formats. Windows installers start with "MZ". The Linux package is
// the self-extracting shell archive built by `make package`: it starts with
// "#!/bin/sh" and its header announces the self-extracting archive.
enum class PackageKind { WindowsInstaller, SelfExtractingShell };

// How many leading bytes the format check reads.
std::size_t formatCheckLength(PackageKind kind);
bool isWindowsInstaller(std::string_view head);
bool isSelfExtractingPackage(std::string_view head);
bool hasPackageFormat(PackageKind kind, std::string_view head);

// "Security check failed: installer SHA-256 mismatch (expected " + 12 chars +
// "..., got " + 12 chars + "...)."
std::string checksumMismatchMessage(std::string_view expected, std::string_view digest);

// Where the hand-over installs the package: $KORVANE_INSTALL_PREFIX when it is
// an absolute path; else, when the running program sits in a folder called
// "bin", the folder above it (the prefix it was installed into); else
// <home>/.local.
std::filesystem::path installPrefix(const std::optional<std::string>& prefixSetting,
                                    const std::filesystem::path& runningExecutable,
                                    const std::filesystem::path& home);

}  // namespace korvane::updater
