// Saving a document the UI hands over as Base64 into the user's Downloads
// folder ("Varnel Korvane" subfolder). The rules are pure functions; only
// ensureFolder, writeNewFile and saveDownloadFile touch the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base64.h"
#include "app/config.h"
#include "commands/result.h"

namespace korvane::download {

inline constexpr const char* kSubfolder = "Varnel Korvane";
inline constexpr const char* kDefaultFileName = "document.pdf";

// Removes Unicode white space (the White_Space property: ASCII blanks and
// line breaks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) from both ends of UTF-8 text.
std::string_view trimWhitespace(std::string_view text);

// The text after the first comma when there is one (a data-URL prefix), trimmed,
// decoded. Error: "Failed to decode file payload: " + the decoder's error.
Result<Bytes> decodePayload(std::string_view base64Data);

// Trims white space; replaces \ / : * ? " < > | and control characters
// (U+0000-U+001F, U+007F) with "_"; an empty result becomes "document.pdf".
// A Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, with or
// without extension) and a name ending in a dot or space get a leading "_", so
// "." and ".." never name a folder.
std::string sanitizeFileName(std::string_view filename);

// XDG_DOWNLOAD_DIR from the text of a user-dirs.dirs file. "$HOME/..." is
// expanded with `home`; a value that is the home folder itself means the
// folder is disabled.
std::optional<std::filesystem::path> parseUserDirsDownload(std::string_view text,
                                                           const std::optional<std::string>& home);

// The folder files are saved into, first that applies: the XDG Downloads
// folder (from $XDG_CONFIG_HOME/user-dirs.dirs, default
// $HOME/.config/user-dirs.dirs), $USERPROFILE/Downloads, $HOME/Downloads (each
// joined with "Varnel Korvane"); else `appDataFolder`.
std::filesystem::path chooseDownloadFolder(const EnvLookup& env,
                                           const std::filesystem::path& appDataFolder);

// Creates `folder` with its missing parents. Error: the creation error's text.
Result<std::filesystem::path> ensureFolder(const std::filesystem::path& folder);

// The name tried when `name` is taken: stem + "_" + seconds + "." + extension
// (stem + "_" + seconds without an extension); from `counter` 2 on, "_" +
// counter follows the seconds.
std::string collisionName(std::string_view name, std::int64_t seconds, int counter = 1);

using Clock = std::function<std::int64_t()>;  // whole seconds since the Unix epoch
std::int64_t systemSeconds();

// Writes `bytes` to a new file in `folder` named `name`, or the first free
// collision name; never replaces an existing file and never follows a link.
// Error: "Failed to write file: " + the error.
Result<std::filesystem::path> writeNewFile(const std::filesystem::path& folder,
                                           const std::string& name, const Bytes& bytes,
                                           const Clock& clock);

// The whole command: decode, choose and create the folder, sanitise the name,
// write. Returns the full path of the written file.
Result<std::string> saveDownloadFile(const EnvLookup& env,
                                     const std::filesystem::path& appDataFolder,
                                     std::string_view filename, std::string_view base64Data,
                                     const Clock& clock);

}  // namespace korvane::download
