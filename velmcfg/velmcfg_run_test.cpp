/*
 * Runs RunConfigUtility on a Console over a ScriptedBackend, which supplies the keys, and then
 * inspects the screen model, the keys used and the files left in a scratch working directory. The
 * scratch directory comes first in each test, because the configuration names are relative and
 * would otherwise land where the test was started. Keys are queued before the run that reads them.
 * Together the tests cover the usage text, help and version, a file being created, the final wipe
 * and a file that is too short.
 */
#include "velmcfg_run.h"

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
  ScratchDirectory() : ScratchWorkingDirectory("velmcfgrun") {}
};

// Copies the fixed-size record into a vector, the type that ReadFileBytes gives, so the two can be
// compared.
Bytes Encoded(const ConfigRecord& record) {
  const ConfigBytes bytes = EncodeConfig(record);
  return Bytes(bytes.begin(), bytes.end());
}

// RowText gives blanks behind the text, which the expected strings leave out.
std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// The first cell, if any, that is not blank light grey on black.
std::string FirstNonBlankCell(const ScreenModel& screen) {
  // Columns and rows count from 1, as the cursor position does. The first odd cell is described in
  // words, so a failed comparison with "" shows where it is and what it holds.
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = screen.At(column, row);
      if (cell != Cell{' ', kGreyOnBlack})
        return "cell " + std::to_string(column) + "," + std::to_string(row) + " holds " +
               std::to_string(cell.character) + " in attribute " + std::to_string(cell.attribute);
    }
  }
  return "";
}

constexpr uint8_t kYellowOnBlue = 0x1E;

TEST(RunConfigUtility, WithoutAFileNameWritesTheUsageAtTheCursorAndEndsWith99) {
  // No argument at all and nothing but blank arguments must look the same to the user.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"", " "}}) {
    ScratchDirectory scratch;
    ScriptedBackend backend;
    Console console(backend, kYellowOnBlue);
    // Stands for a shell prompt with the cursor behind it. The run's first empty WriteLine ends
    // this row, so the message lands on row 2; the three usage lines fill rows 4 to 6, one blank
    // line follows, and the cursor rests on row 8.
    console.Write("C:\\>");
    EXPECT_EQ(RunConfigUtility(console, args), kUsageExitStatus);
    const ScreenModel& screen = console.Screen();
    EXPECT_EQ(Trimmed(screen.RowText(1)), "C:\\>") << "the screen is not cleared";
    EXPECT_EQ(Trimmed(screen.RowText(2)), "No configuration filename specified!");
    EXPECT_EQ(Trimmed(screen.RowText(3)), "");
    EXPECT_EQ(Trimmed(screen.RowText(4)), "Usage:   velmcfg <configuration filename>");
    EXPECT_EQ(Trimmed(screen.RowText(5)), "");
    EXPECT_EQ(Trimmed(screen.RowText(6)), "Example: velmcfg VELMORA.CFG");
    EXPECT_EQ(Trimmed(screen.RowText(7)), "");
    EXPECT_EQ(Trimmed(screen.RowText(8)), "");
    EXPECT_EQ(console.CursorRow(), 8);
    EXPECT_EQ(console.CursorColumn(), 1);
    EXPECT_EQ(screen.At(1, 2).attribute, kYellowOnBlue) << "written in the colours found at start";
    // The usage text does not wait for a key, and the scratch directory stays empty.
    EXPECT_EQ(backend.KeysRead(), 0);
    EXPECT_TRUE(scratch.Names().empty());
  }
}

TEST(RunConfigUtility, HelpAndVersionAnswerWithStatusZeroAndCreateNoFile) {
  struct Case {
    std::string arg;
    std::string firstRow;
  };
  const Case cases[] = {{"--help", "Usage:   velmcfg <configuration filename>"}, {"--version", "velmcfg " VELMORA_PACKAGE_VERSION}};
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    ScriptedBackend backend;
    Console console(backend);
    const std::vector<std::string> args{c.arg};
    EXPECT_EQ(RunConfigUtility(console, args), 0) << c.arg;
    EXPECT_EQ(Trimmed(console.Screen().RowText(1)), c.firstRow) << c.arg;
    EXPECT_TRUE(scratch.Names().empty()) << c.arg;
    // The same arguments must also keep the terminal's own screen, which the caller asks about
    // separately from the run.
    EXPECT_FALSE(WantsFullScreen(args)) << c.arg;
  }
  EXPECT_TRUE(WantsFullScreen(std::vector<std::string>{"VELMORA.CFG"}));
  EXPECT_FALSE(WantsFullScreen(std::vector<std::string>{}));
}

TEST(RunConfigUtility, MissingFileIsCreatedAndKeepsTheDefaultsWhenSavingIsDeclined) {
  ScratchDirectory scratch;
  ScriptedBackend backend;
  backend.Then(keys::kEscape).Then("n");  // leave the main screen, decline
  Console console(backend);
  // The file is made on loading, before the question about saving, so declining still leaves one
  // behind with the default record.
  EXPECT_EQ(RunConfigUtility(console, std::vector<std::string>{"velmora.cfg"}), 0);
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"velmora.cfg"}) << "named exactly as typed";
  EXPECT_TRUE(SameRecordBytes(ReadFileBytes("velmora.cfg"), Encoded(DefaultConfig()), ConfigLayout()));
}

TEST(RunConfigUtility, OnlyTheFirstOfSeveralArgumentsNamesTheFile) {
  ScratchDirectory scratch;
  ScriptedBackend backend;
  backend.Then(keys::kEscape).Then("Y");
  Console console(backend);
  EXPECT_EQ(RunConfigUtility(console, std::vector<std::string>{"NODE1.CFG", "NODE2.CFG"}), 0);
  // A second name in the list would mean that the run had opened or made NODE2.CFG too.
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"NODE1.CFG"});
}

TEST(RunConfigUtility, EndsOnABlankGreyScreenWithTheCursorAtTheTopLeft) {
  ScratchDirectory scratch;
  ScriptedBackend backend;
  backend.Then(keys::kEscape).Then(keys::kEnter);
  Console console(backend, kYellowOnBlue);
  // Starting in yellow on blue makes the check strict: a wipe in the colours found at the start
  // would leave cells that are not grey on black.
  EXPECT_EQ(RunConfigUtility(console, std::vector<std::string>{"VELMORA.CFG"}), 0);
  EXPECT_EQ(FirstNonBlankCell(console.Screen()), "");
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_EQ(console.CursorRow(), 1);
  // Both keys must be used up; a key left over would mean that the run ended before the save
  // question was answered.
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

TEST(RunConfigUtility, ShortFileStopsBeforeTheScreenIsClearedAndStaysAsItWas) {
  ScratchDirectory scratch;
  // Ten bytes are far fewer than a record, so the read comes up short.
  const Bytes file(10, 0x31);
  WriteFileBytes("VELMORA.CFG", file);
  ScriptedBackend backend;
  Console console(backend);
  // If the screen were cleared before the file is read, this prompt would be gone from row 1 after
  // the stop.
  console.Write("C:\\>");
  try {
    RunConfigUtility(console, std::vector<std::string>{"VELMORA.CFG"});
    // Reached only if nothing was thrown; without it a run that accepts the file would pass the
    // test.
    ADD_FAILURE() << "a short file must stop the program";
  } catch (const FileError& error) {
    EXPECT_EQ(error.DosNumber(), kDosShortRead);
    // The 21 characters are the fixed start of the text, up to the blank behind "at"; what follows
    // is not compared.
    EXPECT_EQ(RuntimeErrorText(error).substr(0, 21), "Runtime error 100 at ");
  }
  EXPECT_EQ(Trimmed(console.Screen().RowText(1)), "C:\\>");
  EXPECT_TRUE(SameRecordBytes(ReadFileBytes("VELMORA.CFG"), file, ConfigLayout()));
  EXPECT_EQ(backend.KeysRead(), 0);
}

}  // namespace
}  // namespace velmora
