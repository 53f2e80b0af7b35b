/*
 * Runs the player listing on files built byte by byte in a temporary directory and checks the
 * status, screen cells, character stream and keys read. The fixture's Run sets up a fresh console
 * with a shell line, empties the recorded stream and calls RunPlayerListing, while the scripted
 * backend supplies the queued keys and keeps the screens. A file that cannot be opened becomes a
 * status in Run; other errors pass through, so tests catch those themselves. The last two tests
 * call WriteRecordScreen directly and read the stream, where trailing blanks and raw bytes still
 * show.
 */
#include "player_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_error.h"
#include "record_bytes_for_test.h"
#include "scripted_backend.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing::RecordBytes;

// The colours found at start: light grey on blue, so that a listing that set
// the background would show.
constexpr uint8_t kStart = 0x17;
// Foregrounds 15 and 14 on background 1, the same high digit as kStart, so comparing a whole
// attribute also checks that the background was left alone.
constexpr uint8_t kWhite = 0x1F;
constexpr uint8_t kYellow = 0x1E;

const std::string kPrompt = "Press <Q>uit or any other key for more";

// Keeps what the tests look at: the screen as it stood at every key wait, the
// character stream and the number of clears.
class RecordingBackend : public ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  // Stores a copy, because the console goes on changing its own model after the key is read.
  void Present(const ScreenModel& screen) override { shown.push_back(screen); }
  void Wrote(std::string_view text) override { stream += text; }
  void Cleared() override {
    // The form feed marks where in the stream a clear happened, so a clear that slips into a
    // stretch of text makes the comparison with that text fail.
    stream.push_back('\f');
    ++clears;
  }
  std::vector<ScreenModel> shown;
  std::string stream;
  int clears = 0;
};

// A row without its trailing blanks.
std::string Row(const ScreenModel& screen, int row) {
  std::string text = screen.RowText(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and an empty string comes back.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> Rows(const ScreenModel& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) rows.push_back(Row(screen, row));
  return rows;
}

// Searches row by row, so a text that wraps from one row onto the next is not found.
bool ScreenHolds(const ScreenModel& screen, const std::string& text) {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (screen.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Byte 209 is the status; 1 is the value that shows as READY!, as the value cases further down
// confirm.
RecordBytes NamedRecord(const std::string& name) { return RecordBytes().Text(0, name).Byte(209, 1); }

class PlayerListing : public ::testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }
  // The fragment goes after the last whole record, which leaves the file's length off the record
  // grid. With no records and no fragment the file exists but is empty, which is not the same case
  // as a missing file.
  void WritePlayers(const std::vector<RecordBytes>& records, const std::string& fragment = "") {
    std::string bytes;
    for (const RecordBytes& r : records) bytes += r.AsString();
    WriteFile("velmora.dat", bytes + fragment);
  }

  // Runs the listing on a console that starts in kStart with the cursor on
  // row 3, below a shell line that must survive.
  int Run(RecordingBackend& backend) {
    // Each call makes a new console, so a test that runs the listing in a loop starts every turn
    // on an unused screen with the starting colours.
    console_ = std::make_unique<Console>(backend, kStart);
    console_->WriteLine("C:\\GAMES>velmlist");
    console_->WriteLine();
    // Drops the shell line from the stream, so that what the tests search there was written by the
    // listing itself.
    backend.stream.clear();
    return Listed([&] { return RunPlayerListing(*console_, dir_); });
  }
  // The status that main() ends with: a file that cannot be opened is
  // thrown on, once the screen says so, and its line kept in notOpened_.
  int Listed(const std::function<int()>& listing) {
    // Catches the one error type that the program turns into a plain exit status. Short reads,
    // read failures and Ctrl-Break leave through here unchanged, and the tests for them depend on
    // that.
    try {
      return listing();
    } catch (const PlayerFileNotOpened& error) {
      EXPECT_FALSE(error.StopsWithRuntimeError());
      notOpened_ = FileErrorLine("velmlist", error);
      return error.ExitStatus();
    }
  }
  const ScreenModel& Screen() const { return console_->Screen(); }

  const test_support::TempDir temp_{"velmlist-test"};
  // Initialised from temp_, so it has to stay declared after it: members are built in the order of
  // their declaration.
  const std::filesystem::path dir_ = temp_.path();
  // A member rather than a local of Run, so that Screen() can still be read after the listing has
  // returned or thrown.
  std::unique_ptr<Console> console_;
  std::string notOpened_;
};

TEST_F(PlayerListing, EmptyFileWritesTitleAndEndOfFileBelowTheShellLine) {
  WritePlayers({});
  RecordingBackend backend;
  EXPECT_EQ(Run(backend), 0);
  // The cursor starts on row 3, the title's leading line end takes it to row 4, and the two line
  // ends after "End of file" on row 7 leave it on row 9.
  const std::vector<std::string> expected = {"C:\\GAMES>velmlist", "", "", "Velmora Keep Player Listing Utility",
                                             "", "", "End of file", ""};
  std::vector<std::string> rows = Rows(Screen());
  // Cuts the screen down to the rows listed above; the rows below them are not compared.
  rows.resize(expected.size());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(backend.clears, 0);
  EXPECT_EQ(backend.KeysRead(), 0);
  EXPECT_EQ(Screen().At(1, 7).attribute, kStart);
  EXPECT_EQ(Screen().row, 9);
}

TEST_F(PlayerListing, FileShorterThanOneRecordStopsWithShortRead) {
  // All three sizes are below one record, so the stop has to come before the first clear. That is
  // why the shell line must still be on row 1 afterwards.
  for (std::size_t size : {1u, 5u, 261u}) {
    WritePlayers({}, std::string(size, 'x'));
    RecordingBackend backend;
    try {
      Run(backend);
      ADD_FAILURE() << size << " bytes: no error stop";
    } catch (const FileError& e) {
      EXPECT_EQ(e.DosNumber(), kDosShortRead) << size << " bytes";
    }
    EXPECT_EQ(backend.clears, 0) << size << " bytes";
    EXPECT_FALSE(ScreenHolds(Screen(), "End of file")) << size << " bytes";
    EXPECT_EQ(Row(Screen(), 1), "C:\\GAMES>velmlist") << size << " bytes";
  }
}

TEST_F(PlayerListing, EveryRecordIsShownOnItsOwnScreenWithExactRows) {
  // The items are five 16-bit numbers from offset 103 on. Only the second (105) and the fifth
  // (111) are set here, which is why the screen shows "#7 #12" without gaps. The value at 225
  // appears between score and turns, so the rows do not follow the order of the bytes.
  RecordBytes first = RecordBytes()
                          .Text(0, "Alice Smith")
                          .Text(36, "Grim")
                          .Text(72, "12/25/93")
                          .Int32(91, 123456)
                          .Int16(95, 40)
                          .Byte(101, 'F')
                          .Byte(102, 'M')
                          .Int16(105, 7)
                          .Int16(111, 12)
                          .Int16(113, -5)
                          .Text(115, "cuddles")
                          .Text(161, "spiders")
                          .Int16(207, 3)
                          .Byte(209, 1)
                          .Byte(210, 1)
                          .Byte(211, 0)
                          .Text(212, "Tavern")
                          .Int16(225, -20)
                          .Byte(227, 255)
                          .Byte(228, 0);
  WritePlayers({first, NamedRecord("Bob"), NamedRecord("Carol")});
  RecordingBackend backend;
  // Three records need three keys, since the listing waits after the last record too: a space, an
  // x, then Enter.
  backend.Then(" x").Then(keys::kEnter);
  EXPECT_EQ(Run(backend), 0);

  ASSERT_EQ(backend.shown.size(), 3u);
  // All 25 rows: a blank one, 19 value rows on rows 2 to 20, a blank one, the prompt on row 22 and
  // three blank ones. Row() has cut the blank that follows the last item number.
  const std::vector<std::string> expected = {
      "",
      "BBS Name:    Alice Smith",
      "Game Alias:  Grim",
      "Last Date:   12/25/93",
      "Score:       123456",
      "Sexperience: -20",
      "Turns:       40",
      "Sex:         F",
      "Preferrence: M",
      "Resistance:  -5",
      "Willing:     cuddles",
      "UnWilling:   spiders",
      "Area Number: 3",
      "Status:      READY!",
      "Protection:  YES",
      "Dead:        NO",
      "SnapShot:    Tavern",
      "Has items:   #7 #12",
      "Robot:       NO",
      "ANSI Pics:   ENABLED",
      "",
      kPrompt,
      "",
      "",
      "",
  };
  EXPECT_EQ(Rows(backend.shown[0]), expected);
  // Columns count from 1, so the cursor waits directly behind the prompt's last character.
  EXPECT_EQ(backend.shown[0].column, static_cast<int>(kPrompt.size()) + 1);
  EXPECT_EQ(backend.shown[0].row, 22);
  EXPECT_EQ(Row(backend.shown[1], 2), "BBS Name:    Bob");
  EXPECT_EQ(Row(backend.shown[2], 2), "BBS Name:    Carol");
  EXPECT_EQ(backend.clears, 3);

  // White values and a yellow prompt, always on the starting background.
  EXPECT_EQ(backend.shown[0].At(1, 2).attribute, kWhite);
  EXPECT_EQ(backend.shown[0].At(20, 2).attribute, kWhite);
  EXPECT_EQ(backend.shown[0].At(1, 22).attribute, kYellow);
  // The first clear fills the unused rows with the starting colour. By the second clear white is
  // the current attribute, so the same cell of the second screen is white, as checked below.
  EXPECT_EQ(backend.shown[0].At(1, 25).attribute, kStart);
  EXPECT_EQ(backend.shown[0].attribute, kWhite);
  EXPECT_EQ(backend.shown[1].At(1, 25).attribute, kWhite);
  for (const ScreenModel& screen : backend.shown) {
    // The mask 0x70 takes the background bits out of an attribute: 0x1F, 0x1E and 0x17 all give
    // 0x10. ASSERT ends the test at the first wrong cell instead of reporting one failure per
    // cell.
    for (const Cell& cell : screen.Cells()) ASSERT_EQ(cell.attribute & 0x70, kStart & 0x70);
  }

  // The end lines follow the last prompt's line and scroll the screen by one.
  EXPECT_EQ(Row(Screen(), 1), "BBS Name:    Carol");
  EXPECT_EQ(Row(Screen(), 21), kPrompt);
  EXPECT_EQ(Row(Screen(), 22), "");
  EXPECT_EQ(Row(Screen(), 23), "End of file");
  EXPECT_EQ(Screen().At(1, 23).attribute, kWhite);
  // The 19 characters after the prompt are four line ends of two characters each and the 11 of
  // "End of file".
  EXPECT_EQ(backend.stream.substr(backend.stream.size() - kPrompt.size() - 19),
            kPrompt + "\r\n\r\nEnd of file\r\n\r\n");
}

// The status is 0 and the end line is still written, so stopping early looks like reaching the
// end. One key read and one clear show that no further record was put on the screen.
TEST_F(PlayerListing, QAtTheFirstPromptEndsTheListing) {
  for (const char* key : {"Q", "q"}) {
    WritePlayers({NamedRecord("Alice"), NamedRecord("Bob"), NamedRecord("Carol")});
    RecordingBackend backend;
    backend.Then(key);
    EXPECT_EQ(Run(backend), 0) << key;
    EXPECT_EQ(backend.clears, 1) << key;
    EXPECT_EQ(backend.KeysRead(), 1) << key;
    EXPECT_EQ(Row(Screen(), 1), "BBS Name:    Alice") << key;
    EXPECT_EQ(Row(Screen(), 23), "End of file") << key;
    EXPECT_FALSE(ScreenHolds(Screen(), "Bob")) << key;
  }
}

TEST_F(PlayerListing, OtherLettersDoNotEndTheListing) {
  // Only a to z are upper-cased: 'q' + 128 and '1' are no Q.
  WritePlayers({NamedRecord("Alice"), NamedRecord("Bob"), NamedRecord("Carol")});
  RecordingBackend backend;
  // 'q' + 128 would turn into 'q' if the top bit were dropped, and '1' (49) lies 32 below 'Q'
  // (81), the same distance as between the two cases of a letter. The real Q comes at the third
  // prompt, so three clears prove that the first two keys were passed over.
  backend.Then(KeyEvent::Char('q' + 128)).Then(KeyEvent::Char('1')).Then("Q");
  EXPECT_EQ(Run(backend), 0);
  EXPECT_EQ(backend.clears, 3);
}

TEST_F(PlayerListing, QAtTheLastPromptEndsNormally) {
  WritePlayers({NamedRecord("Alice"), NamedRecord("Bob")});
  RecordingBackend backend;
  // The space moves on to Bob, and the Q answers the prompt of the last record, where nothing is
  // left to skip.
  backend.Then(" Q");
  EXPECT_EQ(Run(backend), 0);
  EXPECT_EQ(backend.clears, 2);
  EXPECT_EQ(Row(Screen(), 23), "End of file");
}

TEST_F(PlayerListing, TrailingFragmentStopsAfterTheWholeRecordsOrAtOnceAfterQ) {
  struct Case {
    const char* keys;
    int screens;
  };
  // Two spaces answer both prompts, and the error follows the second whole record. With Q at the
  // first prompt Bob is skipped, yet the five bytes left over still raise the error instead of
  // letting the listing end normally.
  for (const Case c : {Case{"  ", 2}, Case{"Q", 1}}) {
    WritePlayers({NamedRecord("Alice"), NamedRecord("Bob")}, "12345");
    RecordingBackend backend;
    backend.Then(c.keys);
    try {
      Run(backend);
      ADD_FAILURE() << "keys '" << c.keys << "': no error stop";
    } catch (const FileError& e) {
      EXPECT_EQ(e.DosNumber(), kDosShortRead) << c.keys;
      // The stop names the bytes left over, for the message after it.
      const auto* fragment = dynamic_cast<const TrailingFragment*>(&e);
      ASSERT_NE(fragment, nullptr) << c.keys;
      EXPECT_EQ(fragment->Bytes(), 5u) << c.keys;
      EXPECT_EQ(FileErrorLine("velmlist", *fragment), "velmlist: " + (dir_ / "velmora.dat").string() +
                                                          ": cannot read: 5 bytes after the last whole record form no record");
    }
    // One number serves both checks because each screen shown reads exactly one key.
    EXPECT_EQ(backend.clears, c.screens) << c.keys;
    EXPECT_EQ(backend.KeysRead(), c.screens) << c.keys;
    EXPECT_EQ(backend.stream.find("End of file"), std::string::npos) << c.keys;
  }
}

// A file named by --file is named as given in the open error.
TEST_F(PlayerListing, AnotherFileIsNamedAsGivenWhenItCannotBeOpened) {
  RecordingBackend backend;
  // Sets the console up without Run's shell line, so the cursor starts on row 1 and the error
  // lands on row 4, two rows higher than in the test of the missing default file.
  console_ = std::make_unique<Console>(backend, kStart);
  const std::string path = (dir_ / "players.dat").string();
  // The name for the screen and the path to open are separate arguments: the screen shows the
  // short name, the line for standard error the full path.
  EXPECT_EQ(Listed([&] { return RunPlayerListing(*console_, [&] { return OpenPlayerFileAt(path); }, "players.dat"); }),
            kCannotOpenPlayerFile);
  EXPECT_EQ(Row(Screen(), 4), "Error opening file players.dat");
  EXPECT_EQ(notOpened_, "velmlist: " + path + ": cannot open: No such file or directory");
}

TEST_F(PlayerListing, MissingFileGivesTheOpenErrorAndStatus99) {
  RecordingBackend backend;
  EXPECT_EQ(Run(backend), kCannotOpenPlayerFile);
  EXPECT_EQ(Row(Screen(), 4), "Velmora Keep Player Listing Utility");
  EXPECT_EQ(Row(Screen(), 6), "Error opening file VELMORA.DAT");
  // The error stands on row 6 and two line ends follow it, which puts the cursor on row 8.
  EXPECT_EQ(Screen().row, 8);
  EXPECT_EQ(Screen().At(1, 6).attribute, kStart);
  EXPECT_EQ(Row(Screen(), 1), "C:\\GAMES>velmlist");
  EXPECT_EQ(backend.clears, 0);
  EXPECT_EQ(notOpened_, "velmlist: " + (dir_ / "velmora.dat").string() + ": cannot open: No such file or directory");
}

// POSIX allows a directory to be opened for reading, so a successful open alone would not give
// this result.
TEST_F(PlayerListing, DirectoryInPlaceOfTheFileCannotBeOpened) {
  std::filesystem::create_directory(dir_ / "velmora.dat");
  RecordingBackend backend;
  EXPECT_EQ(Run(backend), kCannotOpenPlayerFile);
  EXPECT_TRUE(ScreenHolds(Screen(), "Error opening file VELMORA.DAT"));
  EXPECT_EQ(notOpened_, "velmlist: " + (dir_ / "velmora.dat").string() + ": cannot open: Is a directory");
}

TEST_F(PlayerListing, FifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would hang the test. Mode 0600 gives the owner read access, which rules out
  // permissions as the cause of the refusal.
  ASSERT_EQ(mkfifo((dir_ / "velmora.dat").c_str(), 0600), 0);
  RecordingBackend backend;
  EXPECT_EQ(Run(backend), kCannotOpenPlayerFile);
  EXPECT_EQ(notOpened_, "velmlist: " + (dir_ / "velmora.dat").string() + ": cannot open: not a regular file");
}

// The listing only reads: a file it may read but not write (the game's own
// file, owned by the game's user) is listed; one it may not read is not.
TEST_F(PlayerListing, ReadAccessAloneDecidesWhetherTheFileOpens) {
  struct Case {
    mode_t mode;
    int status;
    const char* shows;
  };
  // The modes give the same answer by both routes below. The owner's bits decide for an ordinary
  // user and the others' bits for uid 65534: 0444 and 0644 let both read, 0200 and 0000 let
  // neither.
  const Case cases[] = {
      {0444, kListingDone, "BBS Name:    Alice"},
      {0644, kListingDone, "BBS Name:    Alice"},
      {0200, kCannotOpenPlayerFile, "Error opening file VELMORA.DAT"},
      {0000, kCannotOpenPlayerFile, "Error opening file VELMORA.DAT"},
  };
  const bool root = geteuid() == 0;
  // Root may read and write any file, so the real program runs as nobody.
  if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is missing";
  if (root) {
    // Uid 65534 does not own the directory, so it needs the others' bits to enter it. The binary
    // is copied in so that it can be started from there, wherever the build directory lies.
    chmod(dir_.c_str(), 0755);
    std::filesystem::copy_file(VELMLIST_BINARY, dir_ / "velmlist");
  }
  for (const Case& c : cases) {
    // Keep the record the same for every case: once the first turn has set mode 0444, an ordinary
    // user cannot reopen the file for writing in the second, and the bytes already there have to
    // serve.
    WritePlayers({NamedRecord("Alice")});
    chmod((dir_ / "velmora.dat").c_str(), c.mode);
    if (!root) {
      RecordingBackend backend;
      // One record needs one key; in the cases that cannot open the file it stays unread.
      backend.Then(" ");
      EXPECT_EQ(Run(backend), c.status) << std::oct << c.mode;
      EXPECT_NE(backend.stream.find(c.shows), std::string::npos) << std::oct << c.mode << ": " << backend.stream;
      continue;
    }
    // The cd matters because the program looks for velmora.dat in the current directory. The shell
    // opens out.txt before setpriv gives up root, so uid 65534 needs no right to create files. The
    // pipeline's status is that of its last command, which is how the program's own status reaches
    // system().
    const std::string command = "cd '" + dir_.string() +
                                "' && echo x | setpriv --reuid=65534 --regid=65534 --clear-groups ./velmlist "
                                ">out.txt 2>&1";
    const int result = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), c.status) << std::oct << c.mode;
    std::ifstream in(dir_ / "out.txt");
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_NE(out.str().find(c.shows), std::string::npos) << std::oct << c.mode << ": " << out.str();
    std::filesystem::remove(dir_ / "out.txt");
  }
}

TEST_F(PlayerListing, ExtendedKeyAnswersTwoPrompts) {
  struct Case {
    const char* what;
    std::vector<KeyEvent> keys;
    int screens;
    std::string lastName;
  };
  // An extended key arrives as two characters, 0 and then its scan code, and each answers a
  // prompt. PgDn gives 0 at Alice and 81, the code of 'Q', at Bob, so two screens appear. Down
  // gives 0 and 80, which is 'P', so Carol is reached and needs a Q of her own.
  const Case cases[] = {
      {"PgDn's scan code 81 is Q", {keys::kPageDown}, 2, "Bob"},
      {"Down's scan code 80 is no Q", {keys::kDown, KeyEvent::Char('Q')}, 3, "Carol"},
  };
  for (const Case& c : cases) {
    WritePlayers({NamedRecord("Alice"), NamedRecord("Bob"), NamedRecord("Carol")});
    RecordingBackend backend(c.keys);
    EXPECT_EQ(Run(backend), 0) << c.what;
    EXPECT_EQ(backend.clears, c.screens) << c.what;
    EXPECT_EQ(Row(Screen(), 1), "BBS Name:    " + c.lastName) << c.what;
    EXPECT_EQ(Row(Screen(), 23), "End of file") << c.what;
  }
}

TEST_F(PlayerListing, CtrlBreakAtThePromptEndsTheListing) {
  WritePlayers({NamedRecord("Alice"), NamedRecord("Bob")});
  RecordingBackend backend;  // no keys: the first read is Ctrl-Break
  EXPECT_THROW(Run(backend), BreakRequested);
  EXPECT_EQ(backend.clears, 1);
  // The prompt is still on row 22 because the end lines, which would scroll the screen, are not
  // written after a break.
  EXPECT_EQ(Row(Screen(), 22), kPrompt + "^C");
}

TEST_F(PlayerListing, NameDifferingOnlyInCaseIsListed) {
  // The default path is spelled in lower case, so this file is found only by a lookup that ignores
  // case.
  WriteFile("VELMORA.DAT", NamedRecord("Upper").AsString());
  RecordingBackend backend;
  backend.Then(" ");
  EXPECT_EQ(Run(backend), 0);
  EXPECT_EQ(Row(Screen(), 1), "BBS Name:    Upper");
}

TEST_F(PlayerListing, ExactNameWinsOverOtherCases) {
  WriteFile("VELMORA.DAT", NamedRecord("Upper").AsString());
  // The exact match is empty and the other holds a record, so zero clears prove which one was
  // read. Both names can exist side by side only on a file system that tells case apart.
  WriteFile("velmora.dat", "");
  RecordingBackend backend;
  EXPECT_EQ(Run(backend), 0);
  EXPECT_EQ(backend.clears, 0);
}

TEST_F(PlayerListing, EscapeSequencesInTextsLandOnTheScreenAsCharacters) {
  // A terminal that obeyed these bytes would clear its screen, move the cursor home and, for the
  // alias, set its window title. Here they have to fill cells of their rows like other characters,
  // and the single clear counted below is the listing's own.
  const std::string name = "\x1b[2J\x1b[HEvil";
  WritePlayers({RecordBytes().Text(0, name).Text(36, "\x1b]0;x\x1b\\").Byte(101, 27)});
  RecordingBackend backend;
  backend.Then(" ");
  EXPECT_EQ(Run(backend), 0);
  ASSERT_EQ(backend.shown.size(), 1u);
  EXPECT_EQ(Row(backend.shown[0], 2), "BBS Name:    " + name);
  EXPECT_EQ(Row(backend.shown[0], 3), "Game Alias:  \x1b]0;x\x1b\\");
  EXPECT_EQ(Row(backend.shown[0], 8), "Sex:         \x1b");
  EXPECT_EQ(Row(backend.shown[0], 4), "Last Date:");
  EXPECT_EQ(backend.clears, 1);
}

// A player file that claims to hold exactly one record but fails when it is read. With that size
// neither the empty file nor the short file case applies, so the read error itself is what has to
// surface.
class FailingReadFile : public PlayerFile {
 public:
  uint64_t Position() override { return 0; }
  uint64_t Size() override { return kPlayerRecordSize; }
  std::size_t Read(std::span<uint8_t>) override { throw FileError::FromErrno(FileError::Operation::Read, path_, EIO); }
  void Seek(uint64_t) override {}
  void Close() override {}
  const std::string& Path() const override { return path_; }

 private:
  std::string path_ = "velmora.dat";
};

TEST(PlayerListingFailure, FailedReadStopsBeforeAnyScreen) {
  RecordingBackend backend;
  Console console(backend, kStart);
  try {
    RunPlayerListing(console, [] { return std::make_unique<FailingReadFile>(); });
    ADD_FAILURE() << "no error stop";
  } catch (const FileError& e) {
    EXPECT_EQ(e.DosNumber(), DosErrorNumber(EIO));
  }
  EXPECT_EQ(backend.clears, 0);
}

// One record's value rows, as the stream carries them.
struct ValueCase {
  const char* what;
  RecordBytes bytes;
  // Includes the line end, so extra characters after the value make the search fail.
  std::string line;
};

// Status is READY! for 1 alone, while the yes/no bytes count 255 as set. A text given length 200
// stops at its 45 characters, and one given length 0 shows nothing of the bytes behind it. The
// case with the zero byte states its length of 16 (13 for the label, the byte itself, 2 for the
// line end) because a plain literal would stop at the zero.
const ValueCase kValueCases[] = {
    {"Status 0", RecordBytes().Byte(209, 0), "Status:      RECOVERING\r\n"},
    {"Status 1", RecordBytes().Byte(209, 1), "Status:      READY!\r\n"},
    {"Status 2", RecordBytes().Byte(209, 2), "Status:      RECOVERING\r\n"},
    {"Status 255", RecordBytes().Byte(209, 255), "Status:      RECOVERING\r\n"},
    {"Protection 0", RecordBytes(), "Protection:  NO\r\n"},
    {"Protection 255", RecordBytes().Byte(210, 255), "Protection:  YES\r\n"},
    {"Dead 1", RecordBytes().Byte(211, 1), "Dead:        YES\r\n"},
    {"Robot 255", RecordBytes().Byte(228, 255), "Robot:       YES\r\n"},
    {"AnsiPics 0", RecordBytes(), "ANSI Pics:   DISABLED\r\n"},
    {"AnsiPics 255", RecordBytes().Byte(227, 255), "ANSI Pics:   ENABLED\r\n"},
    {"no items", RecordBytes(), "Has items:   NONE\r\n"},
    {"items 0 7 0 0 12", RecordBytes().Int16(105, 7).Int16(111, 12), "Has items:   #7 #12 \r\n"},
    {"item -3", RecordBytes().Int16(107, -3), "Has items:   #-3 \r\n"},
    {"five items", RecordBytes().Int16(103, 1).Int16(105, 2).Int16(107, 3).Int16(109, 4).Int16(111, -1),
     "Has items:   #1 #2 #3 #4 #-1 \r\n"},
    {"Score -1", RecordBytes().Int32(91, -1), "Score:       -1\r\n"},
    {"Score lowest", RecordBytes().Int32(91, INT32_MIN), "Score:       -2147483648\r\n"},
    {"Sexperience negative", RecordBytes().Int16(225, -32768), "Sexperience: -32768\r\n"},
    {"Turns 0", RecordBytes(), "Turns:       0\r\n"},
    {"Resistance negative", RecordBytes().Int16(113, -7), "Resistance:  -7\r\n"},
    {"AreaNumber negative", RecordBytes().Int16(207, -1), "Area Number: -1\r\n"},
    {"Sex byte unchanged", RecordBytes().Byte(101, 0xE9), "Sex:         \xE9\r\n"},
    {"Preference byte 0 unchanged", RecordBytes(), std::string("Preferrence: \0\r\n", 16)},
    {"Willing cut at 45", RecordBytes().Text(115, 200, std::string(45, 'w')),
     "Willing:     " + std::string(45, 'w') + "\r\n"},
    {"empty text", RecordBytes().Text(161, 0, "junk"), "UnWilling:   \r\n"},
};

TEST(WriteRecordScreen, ValuesTakeTheirShownForms) {
  for (const ValueCase& c : kValueCases) {
    RecordingBackend backend;
    Console console(backend);
    WriteRecordScreen(console, c.bytes.Get());
    // The line feed in front ties the match to the start of a line. It works for the first value
    // too, since a blank line comes before it.
    EXPECT_NE(backend.stream.find("\n" + c.line), std::string::npos)
        << c.what << ": no line " << ::testing::PrintToString(c.line) << " in\n" << backend.stream;
  }
}

TEST(WriteRecordScreen, WritesTwentyOneLinesInTheirOrder) {
  RecordingBackend backend;
  Console console(backend);
  WriteRecordScreen(console, PlayerBytes{});
  std::vector<std::string> labels;
  std::istringstream lines(backend.stream);
  // Labels are padded to 13 characters, so the cut leaves out the values. Splitting at the line
  // feed keeps the carriage return, which is why blank lines appear as "\r". The first entry would
  // begin with a form feed if WriteRecordScreen cleared the screen itself, and a prompt would add
  // a further entry.
  for (std::string line; std::getline(lines, line);) labels.push_back(line.substr(0, 13));
  const std::vector<std::string> expected = {
      "\r",           "BBS Name:    ", "Game Alias:  ", "Last Date:   ", "Score:       ", "Sexperience: ",
      "Turns:       ", "Sex:         ", "Preferrence: ", "Resistance:  ", "Willing:     ", "UnWilling:   ",
      "Area Number: ", "Status:      ", "Protection:  ", "Dead:        ", "SnapShot:    ", "Has items:   ",
      "Robot:       ", "ANSI Pics:   ", "\r"};
  EXPECT_EQ(labels, expected);
}

}  // namespace
}  // namespace velmora
