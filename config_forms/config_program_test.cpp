/*
 * Checks the save prompt and the closing screen wipe with scripted keys, an in-memory screen and
 * small files. The prompt tests build a ConfigProgram by hand and call AskSave directly, without
 * the menus or RunForms, then compare the file's bytes, row 25, the notices or the exception with
 * what the answer should give. File names are relative, so a ScratchDirectory has to be alive
 * before a test writes or saves anything. Where a test leaves `loaded` empty, the save has nothing
 * to merge against and writes the record over the file.
 */
#include "config_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_file.h"
#include "file_error.h"
#include "record_difference.h"
#include "scripted_backend.h"
#include "temp_dir.h"
#include "velmora_version.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ReadFileBytes;
using test_support::SameRecordBytes;
using test_support::WriteFileBytes;

// The program takes file names relative to where it was started.
struct ScratchDirectory : test_support::ScratchWorkingDirectory {
  ScratchDirectory() : ScratchWorkingDirectory("cfgprog") {}
};

// Copies the encoded record into a vector, the form in which the file helpers here take and
// compare bytes.
Bytes Encoded(const ConfigRecord& record) {
  const ConfigBytes bytes = EncodeConfig(record);
  return Bytes(bytes.begin(), bytes.end());
}

// Cuts trailing blanks only. The prompt's own last space goes too, which is why an unanswered
// prompt is expected to end in "]:".
std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

constexpr uint8_t kYellowOnBlue = 0x1E;

// A record unlike the defaults, so that saving it shows in the file.
ConfigRecord EditedRecord() {
  // The reserved byte makes the record differ outside the named settings as well.
  ConfigRecord record = DefaultConfig();
  record.BbsName.Set("THE KEEP BBS");
  record.MaxMakeUps = 12;
  record.Reserved[100] = 0xEE;
  return record;
}

TEST(AskSave, AnswersSaveOrKeepTheFileAndStopAtTheFirstYOrN) {
  struct Case {
    std::string name;
    std::vector<KeyEvent> keys;
    bool saves;
    int keysRead;
  };
  // Up, Down and F1 each send a 0 and then a scan code (72, 80, 59). Read as characters these are
  // H, P and a semicolon, so the prompt passes over them and waits for the n.
  const Case cases[] = {
      {"Y", {KeyEvent::Char('Y')}, true, 1},
      {"y", {KeyEvent::Char('y')}, true, 1},
      {"Enter", {keys::kEnter}, true, 1},
      {"N", {KeyEvent::Char('N')}, false, 1},
      {"n", {KeyEvent::Char('n')}, false, 1},
      {"other keys first", {KeyEvent::Char('x'), keys::kEscape, keys::kSpace, KeyEvent::Char('1'), KeyEvent::Char('y')},
       true, 5},
      {"extended keys first", {keys::kUp, keys::kDown, keys::kF1, KeyEvent::Char('n')}, false, 4},
      // Each code of an extended key counts alone: keypad plus sends 0, 78, and 78 is "N".
      {"scan code of N", {KeyEvent::Extended(78)}, false, 1},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    WriteFileBytes("VELMORA.CFG", Encoded(DefaultConfig()));
    ScriptedBackend backend(c.keys);
    backend.Then("Y");  // must stay unread
    Console console(backend);
    ConfigProgram program{console, EditedRecord(), "VELMORA.CFG"};
    AskSave(program);
    EXPECT_TRUE(SameRecordBytes(ReadFileBytes("VELMORA.CFG"), Encoded(c.saves ? EditedRecord() : DefaultConfig()),
                                ConfigLayout()))
        << c.name;
    EXPECT_EQ(Trimmed(console.Screen().RowText(25)), c.saves ? "Save changes? [Y,n]: Yes" : "Save changes? [Y,n]:")
        << c.name;
    // The one key left is the spare Y queued after the case's own keys; a prompt that read past
    // its answer would leave none.
    EXPECT_EQ(backend.KeysLeft(), 1u) << c.name;
    EXPECT_TRUE(backend.Events().empty()) << c.name << ": ignored keys make no sound";
    EXPECT_EQ(console.TextAttribute(), kGreyOnBlack) << c.name;
  }
}

TEST(AskSave, PromptIsWhiteOnBlackAndTheAnswerLightGrey) {
  ScratchDirectory scratch;
  ScriptedBackend backend({KeyEvent::Char('y')});
  // Starts in an attribute that the prompt never sets, so both colours checked below must come
  // from AskSave itself.
  Console console(backend, kYellowOnBlue);
  ConfigProgram program{console, DefaultConfig(), "VELMORA.CFG"};
  AskSave(program);
  const ScreenModel& screen = console.Screen();
  // The prompt with its final space is 21 characters long, so "Yes" lands in columns 22 to 24.
  for (int column = 1; column <= 21; ++column) EXPECT_EQ(screen.At(column, 25).attribute, kWhiteOnBlack) << column;
  for (int column = 22; column <= 24; ++column) EXPECT_EQ(screen.At(column, 25).attribute, kGreyOnBlack) << column;
  EXPECT_TRUE(SameRecordBytes(ReadFileBytes("VELMORA.CFG"), Encoded(DefaultConfig()), ConfigLayout()))
      << "a save writes even an unchanged record";
}

// The notice for standard error after the run: only when another program
// changed the file between the load and the save, naming what it kept.
TEST(AskSave, NamesTheSettingsKeptFromAnotherProgramsChange) {
  for (const bool otherProgram : {false, true}) {
    ScratchDirectory scratch;
    WriteFileBytes("C.CFG", Encoded(DefaultConfig()));
    LoadedConfig loaded = LoadOrCreateConfig("C.CFG");
    ConfigRecord expected = loaded.record;
    expected.SnoopMode = 0;
    if (otherProgram) {
      ConfigRecord other = loaded.record;
      other.IrqNumber = 6;
      // Plays the other program: with no loaded record to merge against, this replaces the file
      // after the load above, while `loaded` still holds the old values.
      SaveConfig("C.CFG", nullptr, other);
      expected.IrqNumber = 6;
    }
    ScriptedBackend backend({KeyEvent::Char('y')});
    Console console(backend);
    // The same record goes in twice, as the one to edit and as the merge base; SnoopMode is then
    // the only edit the save can find.
    ConfigProgram program{console, loaded.record, "C.CFG", loaded.record};
    program.record.SnoopMode = 0;
    AskSave(program);
    EXPECT_TRUE(SameRecordBytes(ReadFileBytes("C.CFG"), Encoded(expected), ConfigLayout())) << otherProgram;
    const std::vector<std::string> notices =
        otherProgram ? std::vector<std::string>{"velmcfg: C.CFG: another program changed the file while it was open "
                                                "here; kept from the file: IrqNumber"}
                     : std::vector<std::string>{};
    EXPECT_EQ(program.notices, notices);
  }
}

TEST(AskSave, CtrlBreakAtThePromptSavesNothing) {
  ScratchDirectory scratch;
  WriteFileBytes("VELMORA.CFG", Encoded(DefaultConfig()));
  // The only key is one that the prompt ignores, so it asks again and the exhausted script ends
  // the wait with BreakRequested, before any save is tried.
  ScriptedBackend backend({KeyEvent::Char('x')});
  Console console(backend);
  ConfigProgram program{console, EditedRecord(), "VELMORA.CFG"};
  EXPECT_THROW(AskSave(program), BreakRequested);
  EXPECT_TRUE(SameRecordBytes(ReadFileBytes("VELMORA.CFG"), Encoded(DefaultConfig()), ConfigLayout()));
}

TEST(AskSave, FailingSaveStopsAfterYesIsShown) {
  ScratchDirectory scratch;
  ScriptedBackend backend({keys::kEnter});
  Console console(backend);
  ConfigProgram program{console, EditedRecord(), "GONE/VELMORA.CFG"};
  try {
    AskSave(program);
    ADD_FAILURE() << "a save into a missing directory must stop the program";
  } catch (const FileError& error) {
    // DOS error 3 is "path not found". AskSave offers a retry for error 5 only, so this one leaves
    // at once and needs no further key.
    EXPECT_EQ(error.DosNumber(), 3);
  }
  EXPECT_EQ(Trimmed(console.Screen().RowText(25)), "Save changes? [Y,n]: Yes");
}

TEST(WipeScreen, LeavesEveryCellBlankInTheCurrentAttributeAndTheCursorHome) {
  ScriptedBackend backend;
  Console console(backend);
  for (int row = 1; row <= kScreenRows; ++row) {
    // Each row gets its own attribute and a shifted text. Row 25 starts at column 26 and ends at
    // 37, so nothing wraps or scrolls.
    console.MoveCursor(1 + row, row);
    console.SetTextAttribute(static_cast<uint8_t>(row));
    console.Write("VELMORA KEEP");
  }
  console.SetTextAttribute(kYellowOnBlue);
  WipeScreen(console);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(console.Screen().At(column, row), (Cell{' ', kYellowOnBlue})) << column << "," << row;
    }
  }
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_EQ(console.CursorRow(), 1);
}

}  // namespace
}  // namespace velmora
