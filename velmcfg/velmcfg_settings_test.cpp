/*
 * Runs velmcfg's settings options inside the test process and compares status, output, error text
 * and the bytes on disk. Most tests go through Velmcfg(), which parses an argument list and hands
 * it to RunTextCommand; Scratch gives a temporary directory and Nodes fills one with numbered node
 * files. Inode numbers show whether a file was replaced, child processes set runs against each
 * other, and LockHolder plays another program that has the record locked. The usual order is to
 * write the files, note their bytes, run, and then compare with what was noted.
 */
#include "settings_command.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "command_line.h"
#include "config_file.h"
#include "config_program.h"
#include "velmcfg_run.h"
#include "config_record.h"
#include "file_error.h"
#include "record_lock.h"
#include "scripted_backend.h"
#include "settings_text.h"
#include "temp_dir.h"
#include "velmora_version.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test_support::ReadFileBytes;
using test_support::StatusesOfChildren;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Copies the fixed-size record into a vector so that it compares directly with ReadFileBytes,
// length included.
Bytes Encoded(const ConfigRecord& record) {
  const ConfigBytes bytes = EncodeConfig(record);
  return Bytes(bytes.begin(), bytes.end());
}

// The settings options wait at most `wait` for another program's lock, by
// their own --wait.
SettingsRun Velmcfg(std::vector<std::string> args, std::chrono::milliseconds wait = 2000ms) {
  // Put at the front so that a "--" among the arguments cannot turn it into a file name. The value
  // is in seconds: 300ms becomes "--wait=0.300000".
  args.insert(args.begin(), "--wait=" + std::to_string(static_cast<double>(wait.count()) / 1000.0));
  return RunTextCommand(ParseCommandLine(args));
}

// Who this process runs as, as a message names a lock's holder.
std::string UserName() {
  // A user without an entry in the password database gives a null pointer, and is then named by
  // number, as in "uid 1000".
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(::geteuid());
}

// Writes the bytes as they are, so a NUL, a CRLF or broken UTF-8 in a test's text reaches the file
// unchanged.
void WriteText(const std::string& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

// The same number before and after a run means that the name still leads to the same file, not to
// a new one put in its place. Equal bytes alone would not show that.
ino_t Inode(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

// The generator's sequence is fixed by the C++ standard, so one seed gives the same record on
// every machine. Each byte takes the low eight bits of one draw, which leaves many fields with
// values that no form would accept.
ConfigRecord RandomRecord(unsigned seed) {
  std::mt19937 random(seed);
  ConfigBytes bytes;
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return DecodeConfig(bytes);
}

// Members are initialised in the order they are declared, so dir has to stay above node, which is
// built from it. node is only a path at first; the file exists once a test or a run makes it.
struct Scratch {
  TempDir dir{"settings"};
  std::string node = dir / "NODE1.CFG";
  std::string Path(const std::string& name) const { return dir / name; }
};

TEST(SettingsCommand, CreateMakesAMissingFileWithTheDefaultsAndTheChange) {
  Scratch s;
  // --create stands between the two settings to show that its place does not matter. Comparing the
  // whole record proves that the other fields kept their defaults.
  const SettingsRun run = Velmcfg({"--set", "LineNumber=4", "--create", "--set", "UseFossil=false", s.node});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ConfigRecord expected = DefaultConfig();
  expected.LineNumber.Set("4");
  expected.UseFossil = 0;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(expected));
}

// A mistyped name must not pass for a node: without --create nothing is made.
TEST(SettingsCommand, MissingFileIsRefusedWithStatus2UnlessCreateIsGiven) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(DefaultConfig()));
  // The missing name is tried alone, behind a file that exists, and with --diff. In the second
  // case the good file must stay as it was, so missing files have to be found before the first
  // write.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--set", "SysopName=X", s.Path("NOED2.CFG")},
        std::vector<std::string>{"--set", "SysopName=X", s.node, s.Path("NOED2.CFG")},
        std::vector<std::string>{"--set", "SysopName=X", "--diff", s.Path("NOED2.CFG")}}) {
    const SettingsRun run = Velmcfg(args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    // The message is compared whole, with the hint at --create, and it is the same in all three
    // cases although one names two files.
    EXPECT_EQ(run.err, "velmcfg: " + s.Path("NOED2.CFG") +
                           ": cannot open: No such file or directory; --create makes it with the default record\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(s.dir.Names(), std::vector<std::string>{"NODE1.CFG"});
    EXPECT_EQ(ReadFileBytes(s.node), Encoded(DefaultConfig())) << "the real node is untouched too";
  }
}

TEST(SettingsCommand, RefusedSettingWritesNothingAndEndsWith99) {
  Scratch s;
  // --create would allow the file to be made, but the value 8 is above the limit of 7, and that is
  // found first.
  const SettingsRun missing = Velmcfg({"--create", "--set", "IrqNumber=8", s.node});
  EXPECT_EQ(missing.status, kUsageExitStatus);
  EXPECT_EQ(missing.err,
            "velmcfg: --set: cannot set IrqNumber=8: the value is out of range; IrqNumber takes a whole number from 1 "
            "to 7\n");
  EXPECT_TRUE(s.dir.Names().empty()) << "a refused change creates no file";

  // Random bytes make a quiet rewrite visible: a save that tidied up odd values would change them.
  const ConfigRecord odd = RandomRecord(5);
  WriteFileBytes(s.node, Encoded(odd));
  const ino_t inode = Inode(s.node);
  // LineNumber=5 is fine by itself. The settings are taken together or not at all, so the refused
  // MaxMakeUps=32 keeps it out of the file too.
  const SettingsRun refused = Velmcfg({"--set", "LineNumber=5", "--set", "MaxMakeUps=32", s.node});
  EXPECT_EQ(refused.status, kUsageExitStatus);
  EXPECT_NE(refused.err.find("MaxMakeUps=32"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(odd));
  EXPECT_EQ(Inode(s.node), inode);
}

TEST(SettingsCommand, ShowThenApplyLeavesTheFileAsItWasAndUnwritten) {
  Scratch s;
  // The random records hold values outside the normal ranges. --show has to write even those in a
  // form that --apply reads back to the same bytes.
  for (const ConfigRecord& record : {DefaultConfig(), RandomRecord(1), RandomRecord(2)}) {
    Bytes file = Encoded(record);
    file.insert(file.end(), {'T', 'A', 'I', 'L'});  // bytes behind the record stay too
    WriteFileBytes(s.node, file);
    const SettingsRun show = Velmcfg({"--show", s.node});
    ASSERT_EQ(show.status, 0) << show.err;
    WriteText(s.Path("SHOWN.TXT"), show.out);
    // Taken after the show and right before the apply, so a change in the number can come only
    // from the apply.
    const ino_t inode = Inode(s.node);
    const SettingsRun apply = Velmcfg({"--apply", s.Path("SHOWN.TXT"), s.node});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(ReadFileBytes(s.node), file);
    EXPECT_EQ(Inode(s.node), inode) << "an apply that changes nothing does not save";
  }
}

TEST(SettingsCommand, CloneGivesEqualShowAndKeepsEachReservedBlock) {
  Scratch s;
  ConfigRecord node1 = DefaultConfig();
  // The record is set up through the settings code itself, with "t" as the name of the source.
  // MultiLine=true is among the lines because a multi-line path is refused while it is off.
  ApplySettings(node1, std::vector<SettingLine>{{"t", "LineNumber=1"}, {"t", "MultiLine=true"},
                                                {"t", "MultiLinePath=G:\\SHARED"}, {"t", "BbsName=THE KEEP"}});
  // Different fill bytes, 0x11 and 0x22, tell afterwards whose reserved block each file holds.
  node1.Reserved.fill(0x11);
  ConfigRecord node2 = DefaultConfig();
  node2.Reserved.fill(0x22);
  WriteFileBytes(s.node, Encoded(node1));
  const std::string node2Path = s.Path("NODE2.CFG");
  WriteFileBytes(node2Path, Encoded(node2));

  WriteText(s.Path("NODE1.TXT"), Velmcfg({"--show", s.node}).out);
  const SettingsRun clone = Velmcfg({"--apply", s.Path("NODE1.TXT"), node2Path});
  ASSERT_EQ(clone.status, 0) << clone.err;
  // Equal shows and different reserved blocks belong together: the block is not among the settings
  // shown, so a clone cannot carry it across.
  EXPECT_EQ(Velmcfg({"--show", node2Path}).out, Velmcfg({"--show", s.node}).out);
  const Bytes cloned = ReadFileBytes(node2Path);
  // DecodeConfig wants a span of exactly one record, hence the fixed size in its type.
  const ConfigRecord result = DecodeConfig(std::span<const uint8_t, kConfigRecordSize>(cloned.data(), kConfigRecordSize));
  EXPECT_EQ(result.Reserved, node2.Reserved);
  // The vector from ReadFileBytes is a temporary that lives until the end of the whole expression,
  // so the span into it is still good while DecodeConfig reads it.
  EXPECT_EQ(DecodeConfig(std::span<const uint8_t, kConfigRecordSize>(ReadFileBytes(s.node).data(), kConfigRecordSize))
                .Reserved,
            node1.Reserved);
}

TEST(SettingsCommand, ShowAndCheckNeverCreateOrWrite) {
  Scratch s;
  const SettingsRun missing = Velmcfg({"--show", s.node});
  EXPECT_EQ(missing.status, 2) << "file not found, in the DOS numbering";
  // One line in the form of every velmcfg error, and no DOS stop: standard
  // output is for settings only.
  EXPECT_EQ(missing.err, "velmcfg: " + s.node + ": cannot open: No such file or directory\n");
  EXPECT_EQ(missing.out, "");
  // --check answers a missing file with the same status as --show, and neither leaves a file
  // behind.
  EXPECT_EQ(Velmcfg({"--check", s.node}).status, 2);
  EXPECT_TRUE(s.dir.Names().empty());

  // 100 bytes are short of the 1560 of a record. That the count equals the status 100 is chance:
  // the ten-byte files in other tests end with 100 as well.
  WriteFileBytes(s.node, Bytes(100, '1'));
  EXPECT_EQ(Velmcfg({"--show", s.node}).status, 100) << "a short file";
  EXPECT_EQ(Velmcfg({"--show", s.dir.path().string()}).status, 5) << "a directory";
  EXPECT_EQ(ReadFileBytes(s.node), Bytes(100, '1'));
}

TEST(SettingsCommand, SetOnAShortFileStopsWith100AndLeavesItAlone) {
  Scratch s;
  // An empty file and one of 1559 bytes, a single byte short, mark the two ends of the range that
  // has to be refused.
  for (const Bytes& file : {Bytes{}, Bytes(1559, 'x')}) {
    WriteFileBytes(s.node, file);
    const auto start = std::chrono::steady_clock::now();
    const SettingsRun run = Velmcfg({"--set", "LineNumber=2", s.node});
    EXPECT_EQ(run.status, 100) << run.err;
    // 2s is also the lock wait that Velmcfg passes by default, so a run that waited for the file
    // to grow until its time was up would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(ReadFileBytes(s.node), file);
  }
}

// Runs of --show that look at a missing file over and over, and runs of
// --set that make it, each on a fresh name many times: a --show sees no file
// (2) or the whole record, a --set makes or changes it; neither ever finds
// it short (100) while the first --set is still creating it.
TEST(SettingsCommand, ShowAndSetOnAFileBeingCreatedNeverFindItShort) {
  Scratch s;
  constexpr int kRounds = 100;
  // Each round has its own name, "0.CFG" to "99.CFG", so every round goes through the creation of
  // a file again.
  const auto name = [&](int round) { return s.Path(std::to_string(round) + ".CFG"); };
  const auto show = [&]() -> int {
    // One deadline covers all rounds. If the file never appears, the loop below gives up and the
    // last status, 2, is returned as the failure.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int round = 0; round < kRounds; ++round) {
      int status;
      // Status 2 means that the file is not there yet, so the run is repeated at once without a
      // pause, to hit the short moment of creation as often as possible.
      while ((status = Velmcfg({"--show", name(round)}).status) == 2 && std::chrono::steady_clock::now() < deadline) {
      }
      // Anything but 0 ends the child with that status; a half-made file would show up here as
      // 100.
      if (status != 0) return status;
    }
    return 0;
  };
  const auto set = [&](int line) {
    // line is copied because the returned function runs after set() has returned and its parameter
    // is gone. The other captures refer to locals of the test, which outlive the children.
    return [&, line]() -> int {
      for (int round = 0; round < kRounds; ++round) {
        const std::string setting = std::string("LineNumber=").append(std::to_string(line));
        // Three writers may queue for the same file, so each may wait 10 seconds in place of the
        // usual 2.
        const int status = Velmcfg({"--set", setting, "--create", name(round)}, 10000ms).status;
        if (status != 0) return status;
      }
      return 0;
    };
  };
  EXPECT_EQ(StatusesOfChildren({show, show, set(1), set(2), set(3)}), (std::vector<int>{0, 0, 0, 0, 0}))
      << "two --show runs, then three --set runs";
  for (int round = 0; round < kRounds; ++round) {
    const Bytes file = ReadFileBytes(name(round));
    // The size is checked first and fatally, because the copy below goes into an array of exactly
    // one record.
    ASSERT_EQ(file.size(), kConfigRecordSize) << name(round);
    ConfigBytes bytes{};
    std::copy(file.begin(), file.end(), bytes.begin());
    const std::string line = DecodeConfig(bytes).LineNumber.Get();
    // Which writer comes last is open, so any of the three numbers is right; an empty or default
    // line number would mean that a change was lost.
    EXPECT_TRUE(line == "1" || line == "2" || line == "3") << name(round) << " has LineNumber " << line;
  }
  EXPECT_EQ(s.dir.Names().size(), static_cast<std::size_t>(kRounds)) << "no temporary file stays";
}

TEST(SettingsCommand, ShowFindsAFileWhoseNameDiffersInLetterCase) {
  Scratch s;
  ConfigRecord record = DefaultConfig();
  record.LineNumber.Set("6");
  WriteFileBytes(s.node, Encoded(record));
  const SettingsRun show = Velmcfg({"--show", s.Path("node1.cfg")});
  EXPECT_EQ(show.status, 0) << show.err;
  // Finding LineNumber=6 proves that the existing file was read, not one with defaults.
  EXPECT_TRUE(show.out.starts_with("LineNumber=6\n"));
  EXPECT_EQ(Velmcfg({"--set", "LineNumber=7", s.Path("node1.cfg")}).status, 0);
  // The set under the lower-case name must change NODE1.CFG itself and not put a second file
  // beside it.
  EXPECT_EQ(s.dir.Names(), std::vector<std::string>{"NODE1.CFG"});
}

TEST(SettingsCommand, CheckListsTheFaultsOfRandomBytesAndEndsWith1) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(RandomRecord(3)));
  const SettingsRun check = Velmcfg({"--check", s.node});
  EXPECT_EQ(check.status, 1);
  // Only a lower bound is asked for, since the exact number of findings depends on the rules and
  // on the random bytes.
  EXPECT_GE(std::count(check.out.begin(), check.out.end(), '\n'), 5);
  EXPECT_TRUE(check.out.starts_with(s.node + ": ")) << check.out;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(RandomRecord(3)));

  // The counterpart: a new file with valid settings must give no finding, so the faults above do
  // not come from a check that complains about everything.
  ASSERT_EQ(Velmcfg({"--set", "LineNumber=12", "--set", "BbsName=the keep", "--create", s.Path("NEW.CFG")}).status, 0);
  const SettingsRun clean = Velmcfg({"--check", s.Path("NEW.CFG")});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "");
}

// One settings file that has to be refused; error is a part of the expected message and label
// names the row in a failure.
struct BadInput {
  std::string label;
  std::string content;
  std::string error;
};

TEST(SettingsCommand, BadSettingsFilesAreRefusedWithTheFileUnchanged) {
  // The NUL row gives its length, 14, because a plain literal would end at the NUL. The row above
  // 4 MiB consists of "#" alone, which would otherwise be one long comment, so it is the size that
  // has to be refused.
  const BadInput cases[] = {
      {"a 1 MB line", "LineNumber=2\nBbsName=" + std::string(1 << 20, 'A') + "\n", "bytes long"},
      {"a NUL byte", std::string("SysopName=A\0B\n", 14), "NUL byte"},
      {"invalid UTF-8", "BbsName=CAF\xE9\n", "UTF-8"},
      {"a line without =", "LineNumber 2\n", "no \"=\""},
      {"larger than 4 MiB", std::string((4 << 20) + 10, '#'), "larger than"},
      // What a --show that failed leaves in a pipe: a clone from it would
      // be a default node.
      {"nothing at all", "", "holds no settings"},
      {"comments and blank lines alone", "# NODE1.CFG\r\n\n", "holds no settings"},
      {"a JSON object without a setting", "{\"File\": \"NODE1.CFG\"}\n", "holds no settings"},
  };
  for (const BadInput& c : cases) {
    // A fresh directory for each row, so that no row sees what an earlier one left.
    Scratch s;
    WriteFileBytes(s.node, Encoded(DefaultConfig()));
    WriteText(s.Path("IN.TXT"), c.content);
    const SettingsRun run = Velmcfg({"--apply", s.Path("IN.TXT"), s.node});
    EXPECT_EQ(run.status, kUsageExitStatus) << c.label;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.label << ": " << run.err.substr(0, 300);
    // Even the line of 1048576 letters must not be echoed in full.
    EXPECT_LT(run.err.size(), 1000u) << c.label << ": the message stays short";
    EXPECT_EQ(ReadFileBytes(s.node), Encoded(DefaultConfig())) << c.label;
  }
}

TEST(SettingsCommand, SettingsFileThatIsADirectoryOrMissingIsAnError) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(DefaultConfig()));
  const SettingsRun directory = Velmcfg({"--apply", s.dir.path().string(), s.node});
  // A settings file that cannot be read counts as a wrong command, status 99. A configuration file
  // that is missing gives 2 instead.
  EXPECT_EQ(directory.status, kUsageExitStatus);
  EXPECT_NE(directory.err.find("Is a directory"), std::string::npos) << directory.err;
  const SettingsRun missing = Velmcfg({"--apply", s.Path("NONE.TXT"), s.node});
  EXPECT_EQ(missing.status, kUsageExitStatus);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(DefaultConfig()));
}

TEST(SettingsCommand, AppliesCrlfLinesAndLinesFromAFifo) {
  Scratch s;
  // Holds a comment, an empty line and CRLF ends. A carriage return left on a value would make
  // "false" or "3" something else, and the record comparison would fail.
  WriteText(s.Path("DOS.TXT"), "# from a DOS editor\r\nLineNumber=3\r\n\r\nSnoopMode=false\r\n");
  ASSERT_EQ(Velmcfg({"--apply", s.Path("DOS.TXT"), "--create", s.node}).status, 0);
  ConfigRecord expected = DefaultConfig();
  expected.LineNumber.Set("3");
  expected.SnoopMode = 0;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(expected));

  const std::string fifo = s.Path("FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading. The writer therefore
  // needs a thread of its own, while the run below is the reader.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    (void)!::write(fd, "MaxMakeUps=9\n", 13);
    ::close(fd);
  });
  const SettingsRun run = Velmcfg({"--apply", fifo, s.node});
  // Joined before the checks, so that the thread has ended whatever they find.
  writer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  // expected still carries LineNumber 3 and SnoopMode 0 from the first apply, so this also shows
  // that the second one left them alone.
  expected.MaxMakeUps = 9;
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(expected));
}

// A clone from another node's --show keeps the line number given with --set,
// whether --set comes before --apply or after it; of two --apply files the
// later one's value counts.
TEST(SettingsCommand, SetWinsOverApplyInEitherOrderAndTheLastSourceCounts) {
  Scratch s;
  // All the sources give LineNumber, so the number that --show prints names the source that won.
  // In the third case 5, 2 and 6 arrive in that order, and 6 stays as the last --set.
  WriteText(s.Path("TEMPLATE.TXT"), "MultiLine=true\nMultiLinePath=G:\\NODES\nLineNumber=2\n");
  WriteText(s.Path("MORE.TXT"), "MaxMakeUps=3\nLineNumber=3\n");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--apply", s.Path("TEMPLATE.TXT"), "--set", "LineNumber=5"}, "LineNumber=5\n"},
      {{"--set", "LineNumber=5", "--apply", s.Path("TEMPLATE.TXT")}, "LineNumber=5\n"},
      {{"--set", "LineNumber=5", "--apply", s.Path("TEMPLATE.TXT"), "--set", "LineNumber=6"}, "LineNumber=6\n"},
      {{"--apply", s.Path("TEMPLATE.TXT")}, "LineNumber=2\n"},
      {{"--apply", s.Path("TEMPLATE.TXT"), "--apply", s.Path("MORE.TXT")}, "LineNumber=3\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Added at the end of each row, so the order of the sources under test is not disturbed.
    args.insert(args.end(), {"--create", s.node});
    ASSERT_EQ(Velmcfg(args).status, 0) << testing::PrintToString(c.args);
    const std::string shown = Velmcfg({"--show", s.node}).out;
    EXPECT_TRUE(shown.starts_with(c.line)) << testing::PrintToString(c.args) << "\n" << shown;
    // The path comes back with a closing backslash that the template did not have.
    EXPECT_NE(shown.find("MultiLinePath=G:\\NODES\\\n"), std::string::npos);
    // Removed so that the next row starts from the default record again and not from this row's
    // values.
    std::filesystem::remove(s.node);
  }
}

// One settings file that gives a setting twice would have one of the two
// values dropped without a word: refused, naming both places, with nothing
// written, whatever the letter case of the names.
TEST(SettingsCommand, ASettingGivenTwiceInOneSettingsFileIsRefusedNamingBothLines) {
  // @ stands for the settings file's name.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"BbsName=A\nSysopName=S\nBbsName=B\n", "@ line 3: cannot set BbsName: it is given at @ line 1 too"},
      {"BbsName=A\n# a comment\nbbsname = B\n", "@ line 3: cannot set BbsName: it is given at @ line 1 too"},
      {"{\"BbsName\": \"A\", \"MaxMakeUps\": 1, \"BbsName\": \"B\"}\n",
       "@ line 1: cannot set BbsName: it is given twice there"},
      {"{\"BbsName\": \"A\", \"BBSNAME\": \"B\"}\n", "@ line 1: cannot set BbsName: it is given twice there"},
      {"{\n  \"BbsName\": \"A\",\n  \"BbsName\": \"B\"\n}\n", "@: cannot set BbsName: it is given twice there"},
  };
  for (const auto& c : cases) {
    Scratch s;
    const std::string settings = s.Path("SETTINGS");
    WriteText(settings, c.text);
    std::string error = c.error;
    // Puts the real path in place of each @. The search starts from the front every time, so the
    // path that goes in must not hold an @ itself.
    for (std::size_t at; (at = error.find('@')) != std::string::npos;) error.replace(at, 1, settings);
    // The missing file has to come first, because the second pass makes it. After a refusal it
    // must still be missing, or still hold its old bytes.
    for (const bool exists : {false, true}) {
      if (exists) {
        ASSERT_EQ(Velmcfg({"--create", "--set", "BbsName=OLD", s.node}).status, 0);
      }
      const Bytes before = exists ? ReadFileBytes(s.node) : Bytes{};
      const SettingsRun run = Velmcfg({"--apply", settings, "--create", s.node});
      EXPECT_EQ(run.status, kUsageExitStatus) << c.text;
      EXPECT_NE(run.err.find("velmcfg: " + error + "; a settings file gives each setting once\n"), std::string::npos)
          << c.text << run.err;
      EXPECT_EQ(std::filesystem::exists(s.node), exists) << c.text;
      if (exists) {
        EXPECT_EQ(ReadFileBytes(s.node), before) << c.text;
      }
    }
  }
}

// ------------------------------------------------------------ several files

struct Nodes {
  Scratch s;
  std::vector<std::string> paths;
  explicit Nodes(int count) {
    for (int n = 1; n <= count; ++n) {
      ConfigRecord record = DefaultConfig();
      record.LineNumber.Set(std::to_string(n));
      record.Reserved.fill(static_cast<uint8_t>(n));
      paths.push_back(s.Path("NODE" + std::to_string(n) + ".CFG"));
      WriteFileBytes(paths.back(), Encoded(record));
    }
  }
  // The contents in the order of paths, so one comparison covers the whole set.
  std::vector<Bytes> Files() const {
    std::vector<Bytes> files;
    for (const std::string& path : paths) files.push_back(ReadFileBytes(path));
    return files;
  }
  // The paths go behind the arguments, so an option that needs a value must come with it, or it
  // would swallow the first path.
  std::vector<std::string> With(std::vector<std::string> args) const {
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }
};

TEST(SeveralFiles, ShowWritesABlockPerFileAndJsonALinePerFile) {
  Nodes nodes(3);
  const SettingsRun show = Velmcfg(nodes.With({"--show"}));
  ASSERT_EQ(show.status, 0) << show.err;
  // The middle file's text is rebuilt directly from its record, to show that a block in the long
  // output is exactly what that file gives.
  const std::string one = ShowSettings(DecodeConfig(std::span<const uint8_t, kConfigRecordSize>(
      ReadFileBytes(nodes.paths[1]).data(), kConfigRecordSize)));
  EXPECT_TRUE(show.out.starts_with("# " + nodes.paths[0] + "\nLineNumber=1\n")) << show.out;
  // The middle block is checked with both of its borders: an empty line before its heading, and
  // one between its last setting and the heading of the next file.
  EXPECT_NE(show.out.find("\n\n# " + nodes.paths[1] + "\n" + one + "\n# " + nodes.paths[2] + "\nLineNumber=3\n"),
            std::string::npos)
      << show.out;

  const SettingsRun json = Velmcfg(nodes.With({"--show", "--json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  // Every object ends its own line, so a script can read the output line by line, one file each.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3);
  EXPECT_NE(json.out.find("{\"File\": \"" + nodes.paths[2] + "\", \"LineNumber\": 3, "), std::string::npos) << json.out;
}

// A file that cannot be read stops the whole show before a line of it is out,
// so a script never takes a part for the set.
TEST(SeveralFiles, OneUnreadableFileLeavesStandardOutputEmpty) {
  Nodes nodes(3);
  // The last file is the broken one, so the two before it had already been read when the fault was
  // met.
  WriteFileBytes(nodes.paths[2], Bytes(10, 0));
  for (const char* action : {"--show", "--check"}) {
    const SettingsRun run = Velmcfg(nodes.With({action}));
    EXPECT_EQ(run.status, 100) << action;
    EXPECT_EQ(run.out, "") << action;
    EXPECT_NE(run.err.find(nodes.paths[2]), std::string::npos) << run.err;
  }
}

TEST(SeveralFiles, SetChecksEveryValueAgainstEveryFileBeforeWritingAny) {
  Nodes nodes(4);
  // NODE3 is left out on purpose and stays single-line, which makes it the only file that refuses
  // the path below.
  ASSERT_EQ(Velmcfg({"--set", "MultiLine=true", nodes.paths[0], nodes.paths[1], nodes.paths[3]}).status, 0);
  const std::vector<Bytes> before = nodes.Files();
  // NODE3 is single-line, so it refuses a multi-line path that the rest take.
  const SettingsRun refused = Velmcfg(nodes.With({"--set", "MultiLinePath=G:\\SHARED", "--set", "MaxMakeUps=4"}));
  EXPECT_EQ(refused.status, kUsageExitStatus);
  // The backslash is doubled, as every backslash that a message echoes.
  EXPECT_TRUE(refused.err.starts_with("velmcfg: --set: cannot set MultiLinePath=G:\\\\SHARED for " + nodes.paths[2] +
                                      ": the value is a multi-line path while MultiLine is off; "))
      << refused.err;
  // MaxMakeUps=4 suits all four files, so the one line left is the refusal of the path by NODE3.
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << "only the file that refuses: " << refused.err;
  EXPECT_EQ(nodes.Files(), before) << "no file is written, the ones that took it neither";

  // A missing file among them refuses the set the same way under --create.
  const std::string fresh = nodes.s.Path("NODE5.CFG");
  // A new file starts from the default record, where MultiLine is off, so it refuses the path for
  // the same reason as NODE3.
  const SettingsRun freshRefused =
      Velmcfg({"--create", "--set", "MultiLinePath=G:\\SHARED", nodes.paths[0], fresh});
  EXPECT_EQ(freshRefused.status, kUsageExitStatus);
  EXPECT_NE(freshRefused.err.find("--set: cannot set MultiLinePath=G:\\\\SHARED for " + fresh + ": "),
            std::string::npos)
      << freshRefused.err;
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a refused change makes no file";
  EXPECT_EQ(nodes.Files(), before);

  // The path now stands before MultiLine=true on the command line and is still taken, so the two
  // are judged together and not strictly one after the other.
  const SettingsRun taken = Velmcfg({"--set", "MultiLinePath=G:\\SHARED", "--create", nodes.paths[0], nodes.paths[1],
                                     nodes.paths[3], fresh, "--set", "MultiLine=true"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  for (const std::string& path : {nodes.paths[0], nodes.paths[1], nodes.paths[3], fresh})
    EXPECT_NE(Velmcfg({"--show", path}).out.find("MultiLinePath=G:\\SHARED\\\n"), std::string::npos) << path;
  // NODE3 was not named this time and must not have been touched.
  EXPECT_EQ(ReadFileBytes(nodes.paths[2]), before[2]);
}

TEST(SeveralFiles, SaveThatFailsPartWayNamesTheFilesSavedAndNot) {
  Nodes nodes(4);
  const std::vector<Bytes> before = nodes.Files();
  std::vector<std::string> written;
  // Stands in for the step that saves a file. The first two calls really write and note the path;
  // the third throws as a full disk would, so the run stops between two files.
  const SaveFunction failOnThird = [&](LockedConfigFile& file, const ConfigRecord& record) {
    if (written.size() == 2) throw FileError::FromErrno(FileError::Operation::Write, file.path(), ENOSPC);
    const SaveResult saved = file.Write(record);
    written.push_back(file.path());
    return saved;
  };
  const SettingsRun run = RunSettingsCommand(ParseCommandLine(nodes.With({"--set", "MaxMakeUps=7"})), failOnThird);
  // The expected status comes from the same kind of error on another path, so the test need not
  // spell out the number.
  EXPECT_EQ(run.status, FileError::FromErrno(FileError::Operation::Write, "x", ENOSPC).DosNumber());
  // The message must split the list where the saving stopped: the files already written, then the
  // one that failed together with the one never tried.
  EXPECT_NE(run.err.find("velmcfg: " + nodes.paths[0] + ", " + nodes.paths[1] + " hold the new settings; " +
                         nodes.paths[2] + ", " + nodes.paths[3] + " were not saved\n"),
            std::string::npos)
      << run.err;
  const std::vector<Bytes> after = nodes.Files();
  // The first two files keep the new settings; the run does not take them back after the failure.
  EXPECT_NE(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
}

TEST(SeveralFiles, TheSameFileTwiceIsRefused) {
  Nodes nodes(2);
  const std::vector<Bytes> before = nodes.Files();
  // The lower-case name leads to NODE1.CFG, so the comparison has to be by file and not by
  // spelling. The message quotes both names as they were given.
  const SettingsRun run = Velmcfg({"--set", "MaxMakeUps=1", nodes.paths[0], nodes.paths[1], nodes.s.Path("node1.cfg")});
  EXPECT_EQ(run.status, kUsageExitStatus);
  EXPECT_EQ(run.err, "velmcfg: " + nodes.s.Path("node1.cfg") + ": cannot change it twice: it is the same file as " +
                         nodes.paths[0] + "; name it once\n");
  EXPECT_EQ(nodes.Files(), before);
}

// Spelt two ways, a missing file is one file as well, and is refused before
// it is made (it would wait for its own lock).
TEST(SeveralFiles, TheSameMissingFileTwiceIsRefusedAtOnceAndMade0Times) {
  Scratch s;
  const auto start = std::chrono::steady_clock::now();
  // The second path goes through "./", so the two texts differ while the place is the same. There
  // is no file yet whose identity could be compared.
  const SettingsRun run = Velmcfg({"--create", "--set", "MaxMakeUps=1", s.Path("NEW.CFG"), s.dir / "./NEW.CFG"});
  EXPECT_EQ(run.status, kUsageExitStatus);
  EXPECT_NE(run.err.find("cannot change it twice: it is the same file as"), std::string::npos) << run.err;
  // The run may wait 2 seconds for a lock, so ending within 1 shows that it did not run into a
  // lock of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(s.dir.Names().empty());
}

// Two scripts that name the same nodes in opposite orders: each takes the
// locks in one order, so neither waits out the other.
TEST(SeveralFiles, RunsNamingTheNodesInOppositeOrdersNeverWaitForEachOther) {
  Nodes nodes(3);
  const auto runs = [&](std::vector<std::string> files, const std::string& setting) {
    // files and setting are copied, since the returned function runs after runs() has returned.
    return [files, setting]() -> int {
      for (int round = 0; round < 30; ++round) {
        std::vector<std::string> args{"--set", setting};
        args.insert(args.end(), files.begin(), files.end());
        // If two runs each held a file that the other wanted, one of them would use up its 3
        // seconds and end with a status other than 0. Thirty rounds give them many chances to
        // meet.
        const int status = Velmcfg(args, 3000ms).status;
        if (status != 0) return status;
      }
      return 0;
    };
  };
  const std::vector<std::string> forward = nodes.paths;
  const std::vector<std::string> backward(nodes.paths.rbegin(), nodes.paths.rend());
  EXPECT_EQ(StatusesOfChildren({runs(forward, "MaxMakeUps=1"), runs(backward, "MaxMakeUps=2")}),
            (std::vector<int>{0, 0}));
}

// The set's --show or --show --json, edited and applied back: each file
// takes the block shown from it, its line number with it.
TEST(SeveralFiles, ApplyGivesEachFileTheBlockShownFromIt) {
  for (const bool json : {false, true}) {
    Nodes nodes(3);
    std::string shown = Velmcfg(nodes.With(json ? std::vector<std::string>{"--show", "--json"}
                                                 : std::vector<std::string>{"--show"})).out;
    const std::string from = json ? "\"MaxMakeUps\": 0" : "MaxMakeUps=0", to = json ? "\"MaxMakeUps\": 9" : "MaxMakeUps=9";
    // The loop ends because the new text, with a 9, no longer contains the old one, with a 0.
    // Every file's block is edited this way.
    for (std::size_t at; (at = shown.find(from)) != std::string::npos;) shown.replace(at, from.size(), to);
    WriteText(nodes.s.Path("ALL.TXT"), shown);
    const SettingsRun apply = Velmcfg(nodes.With({"--apply", nodes.s.Path("ALL.TXT")}));
    ASSERT_EQ(apply.status, 0) << apply.err;
    for (int n = 0; n < 3; ++n) {
      const std::string one = Velmcfg({"--show", nodes.paths[static_cast<std::size_t>(n)]}).out;
      // The line numbers 1, 2 and 3 prove that each file took its own block; a single block given
      // to all would repeat one number.
      EXPECT_TRUE(one.starts_with("LineNumber=" + std::to_string(n + 1) + "\n")) << "json " << json << ":\n" << one;
      EXPECT_NE(one.find("MaxMakeUps=9\n"), std::string::npos) << one;
    }
  }
}

// Blocks written by hand under "# FILE" lines without a LineNumber line
// below them would read as comments, and every node would take the last
// block: a comment that names one of the files is refused.
TEST(SeveralFiles, HandWrittenHeadingsWithoutALineNumberAreRefused) {
  Nodes nodes(2);
  const std::vector<Bytes> before = nodes.Files();
  const std::string one = nodes.paths[0], two = nodes.paths[1];
  // The part of the message that several rows share.
  const std::string unheaded = "names one of the files, but no LineNumber line follows it";
  const struct {
    std::string label, text, error;
  } cases[] = {
      {"no block has its line number", "# " + one + "\nMaxMakeUps=1\n\n# " + two + "\nMaxMakeUps=2\n", unheaded},
      {"the second block lacks it", "# " + one + "\nLineNumber=1\n# " + two + "\nMaxMakeUps=2\n", unheaded},
      {"one block of the pair", "# " + two + "\nLineNumber=2\nMaxMakeUps=2\n", unheaded},
      // The JSON of one node of the pair would give the other its line.
      {"the JSON of one node of the pair", "{\"File\": \"" + two + "\", \"LineNumber\": 2}\n",
       "HAND.TXT: cannot apply the settings: they are the settings of " + two + " alone, one of the files named"},
  };
  for (const auto& c : cases) {
    WriteText(nodes.s.Path("HAND.TXT"), c.text);
    const SettingsRun run = Velmcfg(nodes.With({"--apply", nodes.s.Path("HAND.TXT")}));
    EXPECT_EQ(run.status, kUsageExitStatus) << c.label << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.label << ": " << run.err;
    // Neither file may change, not even one whose own block was in order.
    EXPECT_EQ(nodes.Files(), before) << c.label;
  }
  // A comment in a template for several files, and a file's own block
  // applied to it alone, are still taken.
  WriteText(nodes.s.Path("HAND.TXT"), "# " + two + "\nLineNumber=2\nMaxMakeUps=2\n");
  EXPECT_EQ(Velmcfg({"--apply", nodes.s.Path("HAND.TXT"), two}).status, 0);
  WriteText(nodes.s.Path("TEMPLATE.TXT"), "# every node\nMaxMakeUps=3\n");
  EXPECT_EQ(Velmcfg(nodes.With({"--apply", nodes.s.Path("TEMPLATE.TXT")})).status, 0);
}

// One node back from the JSON of the set; a file it holds nothing for is
// refused.
TEST(SeveralFiles, ApplyOfTheSetsJsonToOneFileTakesItsObjectOnly) {
  Nodes nodes(3);
  WriteText(nodes.s.Path("ALL.JSON"), Velmcfg(nodes.With({"--show", "--json"})).out);
  // The shown settings alone would change nothing in NODE2, so --set MaxMakeUps=1 makes sure that
  // something is really saved.
  ASSERT_EQ(Velmcfg({"--apply", nodes.s.Path("ALL.JSON"), "--set", "MaxMakeUps=1", nodes.paths[1]}).status, 0);
  EXPECT_TRUE(Velmcfg({"--show", nodes.paths[1]}).out.starts_with("LineNumber=2\n"));
  // The same file by another path is the file shown.
  const std::string otherWay = nodes.s.dir / "./NODE3.CFG";
  ASSERT_EQ(Velmcfg({"--apply", nodes.s.Path("ALL.JSON"), "--set", "MaxMakeUps=3", otherWay}).status, 0);
  EXPECT_TRUE(Velmcfg({"--show", otherWay}).out.starts_with("LineNumber=3\n"));
  // So is the name in another letter case, which finds the file as DOS
  // finds it, and a set shown under such names.
  ASSERT_EQ(Velmcfg({"--apply", nodes.s.Path("ALL.JSON"), "--set", "MaxMakeUps=5", nodes.s.Path("node2.cfg")}).status, 0);
  EXPECT_TRUE(Velmcfg({"--show", nodes.paths[1]}).out.starts_with("LineNumber=2\n"));
  // The headings of this text carry the lower-case names, the other way round from the case
  // before: here the file is named in its real spelling and the settings in another.
  WriteText(nodes.s.Path("LOWER.TXT"), Velmcfg({"--show", nodes.s.Path("node1.cfg"), nodes.s.Path("node3.cfg")}).out);
  const SettingsRun lower = Velmcfg({"--apply", nodes.s.Path("LOWER.TXT"), "--set", "MaxMakeUps=6", nodes.paths[2]});
  ASSERT_EQ(lower.status, 0) << lower.err;
  EXPECT_TRUE(Velmcfg({"--show", nodes.paths[2]}).out.starts_with("LineNumber=3\n"));
  const std::string other = nodes.s.Path("OTHER.CFG");
  WriteFileBytes(other, Encoded(DefaultConfig()));
  // OTHER.CFG has no object in the JSON. Taking any of the three would give it another node's line
  // number, so it is refused and stays at the defaults.
  const SettingsRun stray = Velmcfg({"--apply", nodes.s.Path("ALL.JSON"), other});
  EXPECT_EQ(stray.status, kUsageExitStatus);
  EXPECT_NE(stray.err.find("ALL.JSON: cannot apply the settings to " + other +
                           ": they are those of several files, none of them this one ("),
            std::string::npos)
      << stray.err;
  EXPECT_EQ(ReadFileBytes(other), Encoded(DefaultConfig()));
}

// Cloning through JSON: one object goes to every file named, whatever file it
// was shown from, and --set still wins.
TEST(SeveralFiles, ApplyOfOneJsonObjectClonesWithTheLineNumberFromSet) {
  Nodes nodes(1);
  // The inner quotes keep the leading blank of the name, which then has to survive the way through
  // JSON.
  ASSERT_EQ(Velmcfg({"--set", "BbsName=\" THE KEEP\"", "--set", "LineNumber=42", nodes.paths[0]}).status, 0);
  WriteText(nodes.s.Path("N1.JSON"), Velmcfg({"--show", "--json", nodes.paths[0]}).out);
  const std::string clone = nodes.s.Path("NODE8.CFG");
  // The object was shown from NODE1.CFG and goes to NODE8.CFG all the same: one object alone is a
  // template. --set stands before --apply here and still decides the line number, 8 in place of
  // 42.
  const SettingsRun run = Velmcfg({"--set", "LineNumber=8", "--apply", nodes.s.Path("N1.JSON"), "--create", clone});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string shown = Velmcfg({"--show", clone}).out;
  EXPECT_TRUE(shown.starts_with("LineNumber=8\nBbsName=\" THE KEEP\"\n")) << shown;
}

// The template loop of a multi-node BBS: the --set of the port decides the
// address and IRQ that the template's --show also gives, and says so.
TEST(SettingsCommand, ASetPortWinsOverTheTemplatesAddressWithANote) {
  Scratch s;
  ASSERT_EQ(Velmcfg({"--create", "--set", "UseFossil=false", s.Path("OLD.CFG")}).status, 0);
  // The template is a complete show, so besides the port it also gives an address and an IRQ that
  // belong to the old port.
  WriteText(s.Path("TEMPLATE.TXT"), Velmcfg({"--show", s.Path("OLD.CFG")}).out);
  const SettingsRun run =
      Velmcfg({"--create", "--apply", s.Path("TEMPLATE.TXT"), "--set", "ComPortIndex=COM3", s.node});
  ASSERT_EQ(run.status, 0) << run.err;
  // The run succeeds, and the note goes to standard error. It names both addresses and the line of
  // the template that lost, so the change is not silent.
  EXPECT_EQ(run.err, "velmcfg: note: --set ComPortIndex=COM3 sets PortAddress=$03E8, not the $03F8 of " +
                         s.Path("TEMPLATE.TXT") + " line 8\n");
  const std::string shown = Velmcfg({"--show", s.node}).out;
  // COM3 brings its usual address $03E8 and IRQ 4 with it.
  EXPECT_NE(shown.find("ComPortIndex=COM3\nPortAddress=$03E8\nIrqNumber=4\n"), std::string::npos) << shown;
}

// A problem that every file has is said once; one that only some have names
// them.
TEST(SeveralFiles, AProblemOfEveryFileIsSaidOnce) {
  Nodes nodes(3);
  // Both settings are wrong for all three files. The two problems must give two lines, not six,
  // and no file is named in them.
  const SettingsRun run = Velmcfg(nodes.With({"--set", "IrqNumber=9", "--set", "Bogus=1"}));
  EXPECT_EQ(run.status, kUsageExitStatus);
  EXPECT_EQ(run.err,
            "velmcfg: --set: cannot set IrqNumber=9: the value is out of range; IrqNumber takes a whole number from 1 "
            "to 7\nvelmcfg: --set: cannot set Bogus=1: Bogus is no setting; the settings are " +
                [] {
                  // The list of names is built from the rule table, so the expected message
                  // follows when a setting is added or renamed.
                  std::string names;
                  for (const SettingRule* rule : SettingRules())
                    names += (names.empty() ? "" : ", ") + std::string(rule->name);
                  return names;
                }() +
                "\n");
}

TEST(Diff, PrintsEachChangeWritesNothingAndEndsAsDiffDoes) {
  Nodes nodes(2);
  const std::vector<Bytes> before = nodes.Files();
  const ino_t inode = Inode(nodes.paths[0]);
  const SettingsRun none = Velmcfg({"--diff", "--set", "LineNumber=1", nodes.paths[0]});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  const SettingsRun one = Velmcfg({"--diff", "--set", "LineNumber=7", "--set", "SysopName=grim", nodes.paths[0]});
  EXPECT_EQ(one.status, kDiffFoundExitStatus) << one.err;
  // The new value is shown as it would be stored: "grim" comes out as GRIM.
  EXPECT_EQ(one.out, "LineNumber: 1 -> 7\nSysopName: \"\" -> GRIM\n");
  const SettingsRun both = Velmcfg(nodes.With({"--diff", "--set", "LineNumber=2"}));
  EXPECT_EQ(both.status, kDiffFoundExitStatus);
  // With two files named, a line starts with the file it belongs to; with one file, as above, the
  // path is left out.
  EXPECT_EQ(both.out, nodes.paths[0] + ": LineNumber: 1 -> 2\n") << "NODE2 is on line 2 already";
  const std::string fresh = nodes.s.Path("NEW.CFG");
  // A file that does not exist yet is compared from the default record, hence "0 -> 2", and it is
  // still not made.
  const SettingsRun created = Velmcfg({"--diff", "--create", "--set", "MaxMakeUps=2", fresh});
  EXPECT_EQ(created.status, kDiffFoundExitStatus);
  EXPECT_NE(created.out.find("MaxMakeUps: 0 -> 2\n"), std::string::npos) << created.out;
  EXPECT_FALSE(std::filesystem::exists(fresh));
  const SettingsRun refused = Velmcfg({"--diff", "--set", "IrqNumber=9", nodes.paths[0]});
  EXPECT_EQ(refused.status, kUsageExitStatus) << "a refused value is refused, diff or not";
  // Checked once at the end, so it covers all the runs above, the refused one included.
  EXPECT_EQ(nodes.Files(), before);
  EXPECT_EQ(Inode(nodes.paths[0]), inode);
}

TEST(SeveralFiles, CheckReportsEachFileAndTheFaultsBetweenThem) {
  Nodes nodes(3);
  // Gives NODE3 the line number of NODE1, a fault that shows only when the files are compared with
  // each other.
  ASSERT_EQ(Velmcfg({"--set", "LineNumber=1", nodes.paths[2]}).status, 0);
  // The function in the argument runs to its end before WriteFileBytes starts, so the old bytes
  // are read before the file is written again.
  WriteFileBytes(nodes.paths[1], [&] {
    Bytes odd = ReadFileBytes(nodes.paths[1]);
    // Index 1559 is the last byte of the 1560-byte record. It is set directly because --set would
    // refuse the value 200.
    odd[1559] = 200;  // MaxMakeUps out of range
    return odd;
  }());
  const SettingsRun check = Velmcfg(nodes.With({"--check"}));
  EXPECT_EQ(check.status, kCheckFoundExitStatus);
  EXPECT_TRUE(check.out.starts_with(nodes.paths[1] + ": MaxMakeUps=200: ")) << check.out;
  // The fault between files comes after those of single files, and names both nodes that share the
  // line.
  EXPECT_TRUE(check.out.ends_with("\n" + nodes.paths[0] + ", " + nodes.paths[2] + ": LineNumber=1 in both\n")) << check.out;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 2) << check.out;
  // A drive needs a single letter, so "DD" is refused as a wrong command line and not reported as
  // a finding.
  const SettingsRun badDrive = Velmcfg(nodes.With({"--check", "--drive", "DD=/x"}));
  EXPECT_EQ(badDrive.status, kUsageExitStatus);
  EXPECT_NE(badDrive.err.find("LETTER=DIR"), std::string::npos) << badDrive.err;
}

// Holds a write lock over the record from another open file, as the game
// under its DOS emulator would, until released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
    // Covers all 1560 bytes of the record. With a wait of 0ms the lock must be had at once, or the
    // test reports it here and not later as a puzzling result.
    EXPECT_EQ(LockRange(fd_, RangeLock::kWrite, 0, 1560, 0ms), 0);
  }
  // Closing the file also gives up the lock, so a test that never calls Release() leaves nothing
  // locked.
  ~LockHolder() { ::close(fd_); }
  // Gives up the lock early and keeps the file open, so the destructor still has its descriptor to
  // close.
  void Release() { UnlockRange(fd_, 0, 1560); }

 private:
  int fd_;
};

TEST(SettingsCommand, HeldLockEndsInATimeoutWithTheFileUnchanged) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(DefaultConfig()));
  // The holder lives in the same process as the run, so the test relies on locks that two open
  // files of one process do not share.
  LockHolder holder(s.node);
  const auto start = std::chrono::steady_clock::now();
  const SettingsRun run = Velmcfg({"--set", "LineNumber=9", s.node}, 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, kUsageExitStatus);
  // The holder named in the message is this very process, so its own pid and user are expected.
  EXPECT_EQ(run.err, "velmcfg: " + s.node + ": cannot save: The file is locked by another program (pid " +
                         std::to_string(::getpid()) + ", user " + UserName() + "); nothing was changed\n");
  EXPECT_EQ(run.out, "");
  // The lower bound shows that the run used its whole wait before giving up; the upper one is
  // loose, to allow for a slow machine.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(DefaultConfig()));
}

TEST(SettingsCommand, WaitsForALockReleasedInTimeAndThenSaves) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(DefaultConfig()));
  LockHolder holder(s.node);
  // The run below blocks this thread while it waits, so the release has to come from another one.
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    holder.Release();
  });
  // The wait of 5 seconds is far longer than the 200ms hold, so only a run that does not notice
  // the release would time out.
  const SettingsRun run = Velmcfg({"--set", "LineNumber=9", s.node}, 5000ms);
  release.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Velmcfg({"--show", s.node}).out.find("LineNumber=9\n"), std::string::npos);
}

TEST(AskSave, WaitsForTheLockOfAScriptBeforeSaving) {
  Scratch s;
  WriteFileBytes(s.node, Encoded(DefaultConfig()));
  LockHolder holder(s.node);
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    // Set before the release and not after it. A save that had waited for the lock could otherwise
    // finish before the flag was set, and the check below would fail without cause.
    released = true;
    holder.Release();
  });
  // One Enter is the whole script: it answers the save question with its default, which is to
  // save.
  ScriptedBackend backend({keys::kEnter});
  Console console(backend);
  ConfigRecord edited = DefaultConfig();
  edited.MaxMakeUps = 3;
  LoadedConfig loaded = LoadOrCreateConfig(s.node);
  ConfigProgram program{console, edited, s.node, loaded.record};
  AskSave(program);
  // Read before the join, since after the join it would be true in any case.
  EXPECT_TRUE(released) << "the save went ahead while the lock was held";
  release.join();
  EXPECT_EQ(ReadFileBytes(s.node), Encoded(edited));
}

TEST(RunTextCommand, HelpVersionAndAWrongCommandLine) {
  Scratch s;
  // NODE.CFG below is a relative name, so a file made by mistake would land in the scratch
  // directory, where the last check looks.
  test_support::WorkingDirectory inside(s.dir.path());
  const SettingsRun help = Velmcfg({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
  // The package's version, major.minor.patch, of which the title bar shows two parts.
  const std::string version = Velmcfg({"--version"}).out;
  EXPECT_TRUE(std::regex_match(version, std::regex("velmcfg [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
  // The macro has the two parts of the title bar; the dot behind it makes sure that a third part
  // follows and that "1.2" does not match "1.20".
  EXPECT_TRUE(version.starts_with("velmcfg " VELMORA_VERSION ".")) << version;
  const SettingsRun bogus = Velmcfg({"--bogus", "NODE.CFG"});
  EXPECT_EQ(bogus.status, kUsageExitStatus);
  EXPECT_EQ(bogus.out, "");
  // The reason, then where to read more: not the whole usage.
  EXPECT_EQ(bogus.err, "velmcfg: unknown option --bogus\nTry 'velmcfg --help' for more information.\n");
  EXPECT_TRUE(s.dir.Names().empty()) << "no option ever names a file";
}

}  // namespace
}  // namespace velmora
