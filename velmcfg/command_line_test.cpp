/*
 * Feeds argument vectors to ParseCommandLine and compares the CommandLine that comes back: its
 * action, file names, setting sources, flags and error text. Two tables cover single outcomes, one
 * for file names and one for options, and the tests after them look at what a longer command line
 * collects and in which order. HelpText is checked as plain text. No test here makes a file, so a
 * name such as NODE.CFG is only a word to the parser and need not exist.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Action = CommandLine::Action;
using Args = std::vector<std::string>;

// One command line with the action and the file name that it must give; the name is empty where no
// argument counts as one.
struct FileNameCase {
  Args args;
  Action action;
  std::string fileName;
};

// The file name is the argument as the shell passed it, blanks and all.
TEST(ParseCommandLine, TakesEachArgumentWholeAsTheFileName) {
  // Empty and blank arguments are passed over as names, so three of them still give kNoFileName.
  // The "--" itself is dropped and what follows it is a name even with a dash. The literals with
  // control bytes are split because a hex escape runs on through every hex digit: "\x01B" would be
  // the single byte 0x1B, not 0x01 and "B".
  const FileNameCase cases[] = {
      {{}, Action::kNoFileName, ""},
      {{"", "  ", "\t"}, Action::kNoFileName, ""},
      {{"VELMORA.CFG"}, Action::kForms, "VELMORA.CFG"},
      {{"NODE1.CFG", "NODE2.CFG"}, Action::kForms, "NODE1.CFG"},
      {{"MY NODE.CFG"}, Action::kForms, "MY NODE.CFG"},
      {{"\"A B\""}, Action::kForms, "\"A B\""},
      {{"A\x01" "B\x1F" "C"}, Action::kForms, "A\x01" "B\x1F" "C"},
      {{"\x82T\xC9.CFG"}, Action::kForms, "\x82T\xC9.CFG"},
      {{"--", "-odd.cfg"}, Action::kForms, "-odd.cfg"},
      {{"--", "--help"}, Action::kForms, "--help"},
      {{"--"}, Action::kNoFileName, ""},
      {{"--show", "--", "-N.CFG"}, Action::kShow, "-N.CFG"},
      {{"NODE1.CFG", "--check"}, Action::kCheck, "NODE1.CFG"},
  };
  // The parser's error is printed with a failing row, since an unexpected kError says there why
  // the line was refused.
  for (const FileNameCase& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.args) << ": " << line.error;
    EXPECT_EQ(line.fileName, c.fileName) << testing::PrintToString(c.args);
  }
}

struct OptionCase {
  Args args;
  Action action;
  // Compared as a substring, so a row gives just enough of the message to tell one refusal from
  // another.
  std::string error;  // a part of the message, for kError
};

TEST(ParseCommandLine, EveryDashArgumentBeforeTheEndMarkIsAnOption) {
  // Help wins over an incomplete setting: "--set X --help" is kHelp although X has no "=". Short
  // options do not bundle, so -hx is unknown as a whole, and letter case counts. A lone "-" is an
  // unknown option, yet as the value of --apply it is taken.
  const OptionCase cases[] = {
      {{"-h"}, Action::kHelp, ""},
      {{"--help"}, Action::kHelp, ""},
      {{"NODE.CFG", "-h"}, Action::kHelp, ""},
      {{"--set", "X", "--help"}, Action::kHelp, ""},
      {{"--version"}, Action::kVersion, ""},
      {{"--show", "N.CFG"}, Action::kShow, ""},
      {{"--show", "--json", "N.CFG"}, Action::kShow, ""},
      {{"--check", "N.CFG"}, Action::kCheck, ""},
      {{"--set", "LineNumber=2", "N.CFG"}, Action::kChange, ""},
      {{"--apply", "-", "N.CFG"}, Action::kChange, ""},
      {{"-x"}, Action::kError, "unknown option -x"},
      {{"--bogus", "N.CFG"}, Action::kError, "unknown option --bogus"},
      {{"-"}, Action::kError, "unknown option -"},
      {{"-hx"}, Action::kError, "unknown option -hx"},
      {{"--Show", "N.CFG"}, Action::kError, "unknown option --Show"},
      {{"--show=yes", "N.CFG"}, Action::kError, "--show takes no value"},
      {{"N.CFG", "--set"}, Action::kError, "--set needs a value"},
      {{"--apply"}, Action::kError, "--apply needs a value"},
      {{"--show"}, Action::kError, "no configuration file"},
      {{"--set", "LineNumber=2"}, Action::kError, "no configuration file"},
      {{"--show", "A.CFG", "B.CFG"}, Action::kShow, ""},
      {{"--check", "--drive", "D=/sbbs/node%N", "A.CFG", "B.CFG"}, Action::kCheck, ""},
      {{"--set", "X=1", "--create", "--diff", "N.CFG"}, Action::kChange, ""},
      {{"--create", "N.CFG"}, Action::kError, "--create goes with --set or --apply"},
      {{"--diff", "--show", "N.CFG"}, Action::kError, "--diff goes with --set or --apply"},
      {{"--drive", "D=/x", "--show", "N.CFG"}, Action::kError, "--drive goes with --check"},
      {{"--check", "N.CFG", "--drive"}, Action::kError, "--drive needs a value"},
      {{"--show", "--check", "N.CFG"}, Action::kError, "each work alone"},
      {{"--show", "--set", "A=1", "N.CFG"}, Action::kError, "each work alone"},
      {{"--json", "N.CFG"}, Action::kError, "--json goes with --show"},
      // A bad value is refused with its reason before any file is read.
      {{"--check", "--drive", "D", "N.CFG"}, Action::kError, "--drive D: a drive is given as LETTER=DIR"},
      {{"--check", "--drive", "D=", "N.CFG"}, Action::kError, "--drive D=: no directory for drive D:"},
      {{"--show", "--wait", "soon", "N.CFG"}, Action::kError, "--wait takes a number of seconds from 0 to 3600, not soon"},
      // The words that a reason echoes come escaped.
      {{"--b\x1b[2Jogus"}, Action::kError, "unknown option --b\\x1B[2Jogus"},
      {{"--check", "--drive", "D\\\x07", "N.CFG"}, Action::kError, "--drive D\\\\\\x07: a drive"},
  };
  for (const OptionCase& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.args) << ": " << line.error;
    // An empty expected text is found at position 0, so rows without an error pass here whatever
    // the message holds.
    EXPECT_NE(line.error.find(c.error), std::string::npos) << testing::PrintToString(c.args) << ": " << line.error;
    // A refused line leaves fileName empty even when a good name stood on it, as in "--bogus
    // N.CFG".
    if (c.action == Action::kError) {
      EXPECT_EQ(line.fileName, "") << "an option is never a file name";
    }
  }
}

TEST(ParseCommandLine, KeepsTheSettingSourcesInTheirOrderWithValuesTakenWhole) {
  // Both spellings of an option are mixed, with the value as the next argument or after "=". Only
  // the first "=" splits an option from its value: "--set=MapViewCharge=-5" gives the text
  // "MapViewCharge=-5".
  const CommandLine line = ParseCommandLine(
      Args{"--set", "BbsName=THE  KEEP ", "--apply=-", "--set=MapViewCharge=-5", "--apply", "--odd.txt", "N.CFG"});
  ASSERT_EQ(line.action, Action::kChange) << line.error;
  // Fatal on a mismatch, because the checks below index sources up to 3.
  ASSERT_EQ(line.sources.size(), 4u);
  // isFile tells an --apply source from a --set one; both kinds share one list, which keeps their
  // order on the command line.
  EXPECT_FALSE(line.sources[0].isFile);
  EXPECT_EQ(line.sources[0].text, "BbsName=THE  KEEP ");
  EXPECT_TRUE(line.sources[1].isFile);
  EXPECT_EQ(line.sources[1].text, "-");
  EXPECT_EQ(line.sources[2].text, "MapViewCharge=-5");
  EXPECT_TRUE(line.sources[3].isFile);
  EXPECT_EQ(line.sources[3].text, "--odd.txt") << "an option's value may start with a dash";
  EXPECT_EQ(line.fileName, "N.CFG");
  EXPECT_EQ(line.fileNames, Args{"N.CFG"});
  EXPECT_FALSE(ParseCommandLine(Args{"--show", "N.CFG"}).json);
  EXPECT_TRUE(ParseCommandLine(Args{"--json", "--show", "N.CFG"}).json);
}

// A shell glob gives every node's file; a value that was split at its blank
// becomes one more file, which the run then refuses as missing.
TEST(ParseCommandLine, SettingsOptionsTakeEveryFileInOrder) {
  // Options and names may alternate. The drive texts are kept as typed, "d=/a" in lower case and
  // "G:=/b" with its colon, and the name after "--" joins the same list as those before it.
  const CommandLine check =
      ParseCommandLine(Args{"--check", "NODE1.CFG", "--drive", "d=/a", "NODE2.CFG", "--drive=G:=/b", "--", "-3.CFG"});
  ASSERT_EQ(check.action, Action::kCheck) << check.error;
  EXPECT_EQ(check.fileNames, (Args{"NODE1.CFG", "NODE2.CFG", "-3.CFG"}));
  EXPECT_EQ(check.drives, (Args{"d=/a", "G:=/b"}));
  // --set takes one argument as its value, "BbsName=MY", so the loose BBS lands in front of N.CFG
  // in the file list.
  const CommandLine set = ParseCommandLine(Args{"--set", "BbsName=MY", "BBS", "N.CFG", "--create"});
  ASSERT_EQ(set.action, Action::kChange) << set.error;
  EXPECT_EQ(set.fileNames, (Args{"BBS", "N.CFG"}));
  EXPECT_TRUE(set.create);
  EXPECT_FALSE(set.diff);
  // On a forms line fileNames stays empty; the forms read fileName instead.
  EXPECT_EQ(ParseCommandLine(Args{"A.CFG", "B.CFG"}).fileNames, Args{}) << "the forms take the first name alone";
}

TEST(HelpText, NamesEveryOptionAndKeepsTheUsageLineFirst) {
  const std::string help = HelpText();
  // The first line is cut out up to its newline and compared whole, so nothing may be put before
  // or behind it.
  EXPECT_EQ(help.substr(0, help.find('\n')), "Usage:   velmcfg <configuration filename>");
  for (const char* option : {"--show", "--json", "--set", "--apply", "--check", "--create", "--diff", "--drive", "-h",
                             "--help", "--version", "--"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // A line that fills the 80th column wraps on many terminals.
  std::istringstream lines(help);
  // Lengths are counted in bytes without the newline, so 79 is the longest line that leaves the
  // last column free.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
}  // namespace velmora
