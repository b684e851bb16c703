/*
 * Checks how a base64 download becomes a file on disk, first step by step and then as one save.
 * Tables of inputs and expected results cover decoding the payload, cleaning the file name and
 * finding the folder. The later tests run saveDownloadFile on a temporary home folder and look at
 * the returned path, the bytes written and what else was left behind. The environment and the
 * clock are handed in as functions, so results depend neither on the real user's folders nor on
 * the time of the run.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "commands/save_download.h"
#include "fake_shell.h"

namespace korvane::download {
namespace {

namespace fs = std::filesystem;

// A clock that stands still puts repeated saves in the same second, which forces the counter part
// of a collision name to be used.
constexpr std::int64_t kSecs = 1700000000;
const Clock kFixedClock = [] { return kSecs; };

// The returned lookup owns its map, so it stays valid after the argument is gone. An unset name
// gives nullopt while a name set to "" gives an empty string; the folder cases need both.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, because an output stream creates the file but not the folders
// above it.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// --- payload -----------------------------------------------------------------

TEST(SaveDownloadPayload, DecodesWithAndWithoutDataUrlPrefix) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The text up to the first comma is dropped, whatever it says: "data:,SGk=" is still decoded as
  // base64. Whitespace around the payload is ignored. "SGVsbA==" has one full group and one with
  // two padding signs, so it gives 3 + 1 = 4 bytes. An empty payload is valid and gives no bytes.
  const Case cases[] = {
      {"SGVsbG8=", "Hello"},
      {"data:application/pdf;base64,SGVsbG8=", "Hello"},
      {"data:text/plain;base64,  SGVsbG8=\r\n", "Hello"},
      {" \tSGVsbA==\n", "Hell"},
      {"SGVs", "Hel"},
      {"", ""},
      {"data:application/octet-stream;base64,", ""},
      {"data:,SGk=", "Hi"},
  };
  for (const auto& c : cases) {
    auto r = decodePayload(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    EXPECT_EQ(asText(r.value()), c.expected) << c.input;
  }
}

TEST(SaveDownloadPayload, RoundTripsEveryByteAgainstOpenSsl) {
  // A fixed seed gives the same bytes on every run, so a failing length can be repeated. Lengths 0
  // to 260 go through the three padding cases many times.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 260; ++len) {
    Bytes original(len);
    for (std::size_t i = 0; i < len; ++i) original[i] = static_cast<unsigned char>(rng());
    // Random bytes need not include every value; this length is filled with 0 to 255 so that each
    // one occurs.
    if (len == 256)
      for (std::size_t i = 0; i < len; ++i) original[i] = static_cast<unsigned char>(i);
    // Four symbols for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. For 4 bytes that is 4 * (6 / 3) + 1 = 9; the returned count of 8
    // leaves the NUL out, hence the resize.
    std::string encoded(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), original.data(),
                            static_cast<int>(len));
    encoded.resize(static_cast<std::size_t>(n));
    auto r = decodePayload("data:application/pdf;base64," + encoded);
    ASSERT_TRUE(r.ok()) << "length " << len << ": " << r.error();
    EXPECT_EQ(r.value(), original) << "length " << len;
  }
}

TEST(SaveDownloadPayload, ReportsDecoderErrors) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Offsets count from the start of the payload, after any prefix. The length is checked before
  // the symbols: the space in "SGVs bG8=" makes 9 characters, so the length is reported and not
  // the space. A padding error points at the first misplaced sign, and a byte outside ASCII is
  // shown in hex.
  const Case cases[] = {
      {"SGVsbG8", "Failed to decode file payload: Invalid input length 7 (not a multiple of 4)"},
      {"SGV$bG8=", "Failed to decode file payload: Invalid symbol '$' at offset 3"},
      {"SGVs bG8=", "Failed to decode file payload: Invalid input length 9 (not a multiple of 4)"},
      {"SGVsbG8-", "Failed to decode file payload: Invalid symbol '-' at offset 7"},
      {"SG=sbG8=", "Failed to decode file payload: Invalid padding at offset 2"},
      {"SGk=SGk=", "Failed to decode file payload: Invalid padding at offset 3"},
      {"S===", "Failed to decode file payload: Invalid padding at offset 1"},
      {"SG=k", "Failed to decode file payload: Invalid padding at offset 2"},
      // Only the first comma strips a prefix; a second one is part of the payload.
      {"x,abc,SGk=", "Failed to decode file payload: Invalid symbol ',' at offset 3"},
      {"SGVs\xC3\xA9..", "Failed to decode file payload: Invalid symbol 0xC3 at offset 4"},
  };
  for (const auto& c : cases) {
    auto r = decodePayload(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// --- file names --------------------------------------------------------------

TEST(SaveDownloadFileName, SanitisesReservedControlAndDeviceNames) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Each bad character becomes one underscore, so the nine reserved ones give nine. Device names
  // are compared without case and up to the first dot: "Aux.tar.gz" gets a leading underscore,
  // while COM0, COM10 and CONSOLE do not match. Names ending in a dot get one too. The explicit
  // length 12 keeps the text after the embedded NUL, where a plain C string would end.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"  report.pdf \t", "report.pdf"},
      {"\\/:*?\"<>|", "_________"},
      {"a/b\\c:d*e?f\"g<h>i|j.pdf", "a_b_c_d_e_f_g_h_i_j.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"", "document.pdf"},
      {"   ", "document.pdf"},
      {"\t\r\n", "document.pdf"},
      {"\xC2\xA0\xE3\x80\x80", "document.pdf"},        // NBSP and ideographic space
      {"\xE2\x80\x83notes.txt\xC2\xA0", "notes.txt"},  // em space, NBSP
      {std::string("bad\x01name\x1f\x7f.txt"), "bad_name__.txt"},
      {std::string("nul\0byte.pdf", 12), "nul_byte.pdf"},
      {"r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 final.pdf",
       "r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 final.pdf"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"nul", "_nul"},
      {"PRN.pdf", "_PRN.pdf"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"COM0.txt", "COM0.txt"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"icon.png", "icon.png"},
      {".", "_."},
      {"..", "_.."},
      {"notes.", "_notes."},
      {".bashrc", ".bashrc"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeFileName(c.input), c.expected) << c.input;
}

// The seconds go before the last extension, so "archive.tar.gz" keeps just ".gz" behind them. A
// leading dot does not start an extension, so ".bashrc" gets them at its end. A counter follows
// the seconds.
TEST(SaveDownloadFileName, CollisionNames) {
  EXPECT_EQ(collisionName("report.pdf", kSecs), "report_1700000000.pdf");
  EXPECT_EQ(collisionName("notes", kSecs), "notes_1700000000");
  EXPECT_EQ(collisionName("archive.tar.gz", kSecs), "archive.tar_1700000000.gz");
  EXPECT_EQ(collisionName(".bashrc", kSecs), ".bashrc_1700000000");
  EXPECT_EQ(collisionName("report.pdf", kSecs, 2), "report_1700000000_2.pdf");
  EXPECT_EQ(collisionName("notes", kSecs, 3), "notes_1700000000_3");
}

// --- folder ------------------------------------------------------------------

TEST(SaveDownloadFolder, ParsesUserDirs) {
  const std::optional<std::string> home = "/home/ada";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The last matching line wins, and a value without quotes is accepted. $HOME counts only as a
  // whole path part, so "$HOMEDIR/x" is refused, as are relative paths, an open quote and names
  // that merely begin with XDG_DOWNLOAD_DIR.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = "
       "\"$HOME/T\xC3\xA9l\xC3\xA9"
       "chargements\"\n",
       "/home/ada/T\xC3\xA9l\xC3\xA9"
       "chargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads/\"", "/srv/downloads/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ada/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME//dl\"", "/home/ada/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ada/b"},
      {"XDG_DOWNLOAD_DIR=$HOME/plain\n", "/home/ada/plain"},
      // Pointing the folder at home switches it off.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/home/ada\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/other\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseUserDirsDownload(c.text, home);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.text;
      // Paths compare element by element, and a trailing slash adds an empty last one.
      // "/srv/downloads/" therefore requires a result that kept its slash.
      EXPECT_EQ(*got, fs::path(*c.expected).lexically_normal()) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text << " gave " << got->string();
    }
  }
  // With no home known, $HOME cannot be expanded and there is no result; an absolute path needs no
  // home.
  EXPECT_FALSE(parseUserDirsDownload("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt));
  EXPECT_EQ(*parseUserDirsDownload("XDG_DOWNLOAD_DIR=\"/abs/dl\"", std::nullopt), "/abs/dl");
}

TEST(SaveDownloadFolder, ChoosesFirstFolderThatApplies) {
  testing::TempDir tmp;
  const fs::path home = tmp.path / "home";
  const fs::path cfg = tmp.path / "cfg";
  const fs::path profile = tmp.path / "profile";
  const fs::path appData = tmp.path / "data" / "com.varnelportal.korvane";
  // user-dirs.dirs in $XDG_CONFIG_HOME and in $HOME/.config point to different folders.
  writeText(cfg / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // Three homes keep the cases apart: the first has no user-dirs.dirs, this one names a folder,
  // and the third switches the download folder off.
  const fs::path homeWithDirs = tmp.path / "home2";
  writeText(homeWithDirs / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
  const fs::path homeDisabled = tmp.path / "home3";
  writeText(homeDisabled / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");

  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  // These fix the order: user-dirs.dirs, then Downloads under USERPROFILE, then Downloads under
  // HOME, and last the app data folder, which is used as it is without a subfolder. Empty or
  // relative values are passed over as if unset.
  const Case cases[] = {
      {"XDG_CONFIG_HOME user-dirs",
       {{"XDG_CONFIG_HOME", cfg}, {"HOME", home}, {"USERPROFILE", profile}},
       home / "Fetched" / "Varnel Korvane"},
      {"HOME/.config user-dirs",
       {{"HOME", homeWithDirs}, {"USERPROFILE", profile}},
       homeWithDirs / "Dl" / "Varnel Korvane"},
      {"no user-dirs: USERPROFILE before HOME",
       {{"HOME", home}, {"USERPROFILE", profile}},
       profile / "Downloads" / "Varnel Korvane"},
      {"downloads switched off in user-dirs",
       {{"HOME", homeDisabled}},
       homeDisabled / "Downloads" / "Varnel Korvane"},
      {"HOME only", {{"HOME", home}}, home / "Downloads" / "Varnel Korvane"},
      {"relative XDG_CONFIG_HOME ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", homeWithDirs}},
       homeWithDirs / "Dl" / "Varnel Korvane"},
      {"empty USERPROFILE ignored",
       {{"USERPROFILE", ""}, {"HOME", home}},
       home / "Downloads" / "Varnel Korvane"},
      {"relative HOME ignored", {{"HOME", "home"}}, appData},
      {"nothing set", {}, appData},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseDownloadFolder(envOf(c.env), appData), c.expected) << c.what;
}

// --- the whole save ----------------------------------------------------------

struct SaveDownloadFile : ::testing::Test {
  // Members are initialised in the order written: home needs tmp, folder and env need home, so
  // this one must stay first. None of the folders below it exists yet; the save has to create
  // them.
  testing::TempDir tmp;
  fs::path home = tmp.path / "home";
  fs::path folder = home / "Downloads" / "Varnel Korvane";
  EnvLookup env = envOf({{"HOME", home.string()}});
  fs::path appData = tmp.path / "data";

  // Reads env and appData at the time of the call, so a test can replace them before saving.
  Result<std::string> save(const std::string& name, const std::string& base64) {
    return saveDownloadFile(env, appData, name, base64, kFixedClock);
  }
};

TEST_F(SaveDownloadFile, WritesDecodedBytesAfterDataUrlPrefix) {
  auto r = save("report.pdf", "data:application/pdf;base64,JVBERi0xLjQKJcOkw7w=");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (folder / "report.pdf").string());
  EXPECT_EQ(readAll(folder / "report.pdf"), "%PDF-1.4\n%\xC3\xA4\xC3\xBC");
}

TEST_F(SaveDownloadFile, RepeatedNamesGetSecondsThenCounter) {
  // The clock stands still, so the names run through all steps: plain, with seconds, then counters
  // 2 and 3. The fourth name collides as well because its spaces are trimmed before the folder is
  // checked.
  auto first = save("report.pdf", "b25l");         // "one"
  auto second = save("report.pdf", "dHdv");        // "two"
  auto third = save("report.pdf", "dGhyZWU=");     // "three"
  auto fourth = save(" report.pdf ", "Zm91cg==");  // "four"
  ASSERT_TRUE(first.ok() && second.ok() && third.ok() && fourth.ok());
  EXPECT_EQ(first.value(), (folder / "report.pdf").string());
  EXPECT_EQ(second.value(), (folder / "report_1700000000.pdf").string());
  EXPECT_EQ(third.value(), (folder / "report_1700000000_2.pdf").string());
  EXPECT_EQ(fourth.value(), (folder / "report_1700000000_3.pdf").string());
  // Nothing was overwritten.
  EXPECT_EQ(readAll(folder / "report.pdf"), "one");
  EXPECT_EQ(readAll(folder / "report_1700000000.pdf"), "two");
  EXPECT_EQ(readAll(folder / "report_1700000000_2.pdf"), "three");
  EXPECT_EQ(readAll(folder / "report_1700000000_3.pdf"), "four");

  auto notes1 = save("notes", "b25l");
  auto notes2 = save("notes", "dHdv");
  ASSERT_TRUE(notes1.ok() && notes2.ok());
  EXPECT_EQ(notes1.value(), (folder / "notes").string());
  EXPECT_EQ(notes2.value(), (folder / "notes_1700000000").string());
}

TEST_F(SaveDownloadFile, ReservedAndBlankNames) {
  auto reserved = save("\\/:*?\"<>|", "eA==");
  auto blank = save("   ", "eQ==");
  auto device = save("CON.pdf", "eg==");
  auto dots = save("..", "dw==");
  ASSERT_TRUE(reserved.ok() && blank.ok() && device.ok() && dots.ok());
  EXPECT_EQ(reserved.value(), (folder / "_________").string());
  EXPECT_EQ(blank.value(), (folder / "document.pdf").string());
  EXPECT_EQ(device.value(), (folder / "_CON.pdf").string());
  EXPECT_EQ(dots.value(), (folder / "_..").string());
  // Without the underscore this name would mean the parent folder and not a file.
  EXPECT_TRUE(fs::is_regular_file(folder / "_.."));
  EXPECT_EQ(readAll(folder / "document.pdf"), "y");
  // Every file landed in the folder itself.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    // The walk starts at home, above the target folder, so a file that escaped upwards by a level
    // or two would be found.
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), folder);
    }
  }
}

TEST_F(SaveDownloadFile, TakenNamesAreNeverFollowedOrReplaced) {
  fs::create_directories(folder);
  const fs::path outside = tmp.path / "outside.pdf";
  // fs::exists follows links and says false for this one, so a check made that way would take the
  // name as free and the write would create outside.pdf.
  fs::create_symlink(outside, folder / "report.pdf");  // dangling link
  fs::create_directories(folder / "notes");            // a folder of that name
  auto viaLink = save("report.pdf", "b25l");
  auto viaFolder = save("notes", "dHdv");
  ASSERT_TRUE(viaLink.ok() && viaFolder.ok());
  EXPECT_EQ(viaLink.value(), (folder / "report_1700000000.pdf").string());
  EXPECT_EQ(viaFolder.value(), (folder / "notes_1700000000").string());
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(folder / "report.pdf"));
}

TEST_F(SaveDownloadFile, DecodeFailureWritesNothing) {
  auto r = save("report.pdf", "data:application/pdf;base64,%%%%");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to decode file payload: Invalid symbol '%' at offset 0");
  // The payload is decoded before any folder is made, so a bad one leaves no trace, not even an
  // empty home.
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(SaveDownloadFile, FolderCreationFailureReturnsItsText) {
  // A plain file where a parent folder belongs makes folder creation fail. That error is returned
  // as the bare system text, without a prefix such as the one for write errors.
  writeText(home / "Downloads", "a file where the folder should be");
  auto r = save("report.pdf", "b25l");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::not_a_directory).message());

  // The folder itself being a file fails the same way.
  fs::remove(home / "Downloads");
  // writeText now creates Downloads as a folder and puts the file one level lower, at the target
  // folder's own path.
  writeText(folder, "not a folder");
  auto again = save("report.pdf", "b25l");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(SaveDownloadFile, WriteFailureIsReported) {
  // Longer than the 255 bytes that common Linux file systems allow for a name, so the folder is
  // created but opening the file fails.
  const std::string longName(300, 'x');
  auto r = save(longName + ".pdf", "b25l");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to write file: " +
                           std::make_error_code(std::errc::filename_too_long).message());
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SaveDownloadFile, FallsBackToAppDataFolder) {
  // With no variables set there is no home to use, and the file goes straight into appData, which
  // the save must create.
  env = envOf({});
  auto r = save("report.pdf", "b25l");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (appData / "report.pdf").string());
  EXPECT_EQ(readAll(appData / "report.pdf"), "one");
}

}  // namespace
}  // namespace korvane::download
