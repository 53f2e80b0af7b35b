#include "whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_processes.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

UniqueFd OpenDirectory(const TempDir& dir) {
  return UniqueFd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

void WriteAll(const NewFile& file, const std::string& text) {
  ASSERT_EQ(::pwrite(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

std::string Contents(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Crc32, IsTheCrcOfZipAndPng) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(TemporaryPrefix, LeavesRoomForTheDigitsWithinAFileNamesBytes) {
  for (const std::size_t length : {1u, 200u, 234u, 235u, 255u}) {
    const std::string name(length, 'a');
    const std::string prefix = TemporaryPrefix(name);
    EXPECT_LE(prefix.size() + 16 + 4, 255u) << length;
    EXPECT_EQ(prefix.front(), '.');
    EXPECT_EQ(prefix.back(), '.');
  }
  EXPECT_EQ(TemporaryPrefix("out.csv"), ".out.csv.");
}

// Both ways make the file whole under a name of any length that the system
// takes, and leave nothing else.
TEST(NewFile, EveryWayPutsAWholeFileInPlaceUnderALongName) {
  for (const NewFile::Way way : {NewFile::Way::kUnnamedWhereOffered, NewFile::Way::kNamed}) {
    for (const bool replacing : {false, true}) {
      TempDir dir;
      const std::string name = std::string(240, 'a') + ".csv";
      const UniqueFd directory = OpenDirectory(dir);
      NewFile file(directory.get(), name, dir / name, 0644, way);
      WriteAll(file, "rows\n");
      if (replacing) {
        WriteFileBytes(dir / name, {'o', 'l', 'd'});
        file.RenameOver();
      } else {
        EXPECT_TRUE(file.LinkWithoutReplacing());
      }
      EXPECT_EQ(file.notSafe(), 0);
      EXPECT_EQ(Contents(dir / name), "rows\n");
      EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    }
  }
}

// A name that something took first is left alone, a link included.
TEST(NewFile, LinkingWithoutReplacingLeavesWhatHasTheNameAlone) {
  for (const NewFile::Way way : {NewFile::Way::kUnnamedWhereOffered, NewFile::Way::kNamed}) {
    for (const bool hardLinks : {true, false}) {
      TempDir dir;
      WriteFileBytes(dir / "TAKEN", {'x'});
      ASSERT_EQ(::symlink("nowhere", (dir / "LINK").c_str()), 0);
      const UniqueFd directory = OpenDirectory(dir);
      for (const std::string name : {"TAKEN", "LINK"}) {
        NewFile file(directory.get(), name, dir / name, 0644, way, hardLinks);
        WriteAll(file, "new");
        EXPECT_FALSE(file.LinkWithoutReplacing()) << name;
      }
      EXPECT_EQ(Contents(dir / "TAKEN"), "x");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LINK", "TAKEN"}));
    }
  }
}

// What a killed run left goes at the next run; what a running one holds,
// what is not of our naming and what is not a plain file stay.
TEST(RemoveLeftovers, RemovesOnlyWhatNoRunningProgramHolds) {
  TempDir dir;
  const UniqueFd directory = OpenDirectory(dir);
  const std::string prefix = TemporaryPrefix("out.csv");
  WriteFileBytes(dir / (prefix + "0123456789abcdef.tmp"), {1});  // a killed run's
  const std::vector<std::string> stay = {prefix + "0123456789ABCDEF.tmp", prefix + "0123456789abcde.tmp",
                                         TemporaryPrefix("other.csv") + "0123456789abcdef.tmp", "out.csv"};
  for (const std::string& name : stay) WriteFileBytes(dir / name, {1});
  fs::create_directory(dir / (prefix + "00000000000000aa.tmp"));
  NewFile running(directory.get(), "out.csv", dir / "out.csv", 0600, NewFile::Way::kNamed);
  std::vector<std::string> expected = dir.Names();
  expected.erase(std::find(expected.begin(), expected.end(), prefix + "0123456789abcdef.tmp"));
  RemoveLeftovers(directory.get(), "out.csv", nullptr, ::geteuid());
  EXPECT_EQ(dir.Names(), expected);
}

// A run that is ended by a signal while its named file is being written
// leaves nothing; the signal still ends it as it would have.
TEST(NewFile, ASignalThatEndsTheProgramRemovesItsTemporaryName) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      const UniqueFd directory = OpenDirectory(dir);
      NewFile file(directory.get(), "out.json", dir / "out.json", 0600, NewFile::Way::kNamed);
      WriteAll(file, std::string(100000, 'x'));
      ::raise(signal);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": " << status;
    EXPECT_TRUE(dir.Names().empty()) << strsignal(signal) << " left " << dir.Names().front();
  }
}

// A handler of the program's own that lets the program go on (the console
// turns a hang-up into a key) keeps the file: the program ends its work
// the usual way. One that ends the program lets the temporary go first.
TEST(NewFile, AHandlerOfTheProgramsOwnDecidesWhetherTheProgramEnds) {
  for (const bool handlerEnds : {false, true}) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
      static volatile sig_atomic_t seen = 0;
      static bool ends;
      ends = handlerEnds;
      ::signal(SIGTERM, +[](int number) {
        seen = 1;
        if (ends) {
          ::signal(number, SIG_DFL);
          ::raise(number);
        }
      });
      const UniqueFd directory = OpenDirectory(dir);
      NewFile file(directory.get(), "out.json", dir / "out.json", 0600, NewFile::Way::kNamed);
      WriteAll(file, "x");
      ::raise(SIGTERM);
      if (!seen || dir.Names().size() != 1) ::_exit(2);
      file.RenameOver();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (handlerEnds) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      EXPECT_TRUE(dir.Names().empty());
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.json"});
    }
  }
}

// The side file holds the record, its file's identity and a checksum; what
// is cut short or changed reads as incomplete, and one of another file's
// name that was cut to the same one as none.
TEST(SideFile, ReadsBackWholeOrIncomplete) {
  TempDir dir;
  const UniqueFd directory = OpenDirectory(dir);
  WriteFileBytes(dir / "NODE1.CFG", Bytes(1560, 'a'));
  struct stat file {};
  ASSERT_EQ(::stat((dir / "NODE1.CFG").c_str(), &file), 0);
  const Bytes record(1560, 'b');
  SideFile side(directory.get(), "NODE1.CFG", file, record);
  ASSERT_TRUE(side.made()) << std::strerror(side.whyNotMade());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".NODE1.CFG.save", "NODE1.CFG"}));
  FoundSideFile found = ReadSideFile(directory.get(), "NODE1.CFG", 1560, "NODE1.CFG");
  EXPECT_EQ(found.state, FoundSideFile::State::kWhole);
  EXPECT_EQ(found.record, record);
  EXPECT_TRUE(found.file == IdentityOf(file));
  EXPECT_EQ(found.owner, ::geteuid());
  EXPECT_EQ(ReadSideFile(directory.get(), "NODE1.CFG", 262, "NODE1.CFG").state, FoundSideFile::State::kIncomplete);

  const Bytes whole = ReadFileBytes(dir / ".NODE1.CFG.save");
  for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{40}, whole.size() - 1}) {
    Bytes changed = whole;
    changed[at] ^= 0x20;
    WriteFileBytes(dir / ".NODE1.CFG.save", changed);
    EXPECT_EQ(ReadSideFile(directory.get(), "NODE1.CFG", 1560, "NODE1.CFG").state, FoundSideFile::State::kIncomplete)
        << "byte " << at << " changed";
    WriteFileBytes(dir / ".NODE1.CFG.save", Bytes(whole.begin(), whole.begin() + static_cast<long>(at)));
    EXPECT_EQ(ReadSideFile(directory.get(), "NODE1.CFG", 1560, "NODE1.CFG").state, FoundSideFile::State::kIncomplete)
        << "cut to " << at;
  }
  EXPECT_EQ(side.Remove(), 0);
  EXPECT_EQ(ReadSideFile(directory.get(), "NODE1.CFG", 1560, "NODE1.CFG").state, FoundSideFile::State::kNone);
}

// Where the directory takes no new file the save goes on without one. Run
// as the unprivileged user 65534 when started as root, whom no mode stops.
TEST(SideFile, IsNotMadeWhereTheDirectoryTakesNoFile) {
  TempDir dir("velmora-test", test_support::TempDirAccess::kOpenToAll);
  WriteFileBytes(dir / "NODE1.CFG", Bytes(1560, 'a'));
  struct stat file {};
  ASSERT_EQ(::stat((dir / "NODE1.CFG").c_str(), &file), 0);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  const auto tryIt = [&]() -> int {
    const UniqueFd directory = OpenDirectory(dir);
    SideFile side(directory.get(), "NODE1.CFG", file, Bytes(1560, 'b'));
    return side.made() ? 0 : side.whyNotMade();
  };
  int why = 0;
  if (::geteuid() != 0) {
    why = tryIt();
  } else {
    why = test_support::StatusesOfChildren({[&] {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 1;
            return tryIt();
          }}).front();
  }
  EXPECT_EQ(why, EACCES);
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NODE1.CFG"});
}

// The side file's name is no 8.3 name with the extension of a
// configuration file, nor one that a DOS emulator makes one of.
TEST(SideFileName, EndsInAnExtensionOfItsOwnAndFitsAFileName) {
  EXPECT_EQ(SideFileName("NODE1.CFG"), ".NODE1.CFG.save");
  EXPECT_EQ(SideFileName("velmora.cfg"), ".velmora.cfg.save");
  EXPECT_LE(SideFileName(std::string(255, 'n')).size(), 255u);
  EXPECT_TRUE(SideFileName(std::string(255, 'n')).ends_with(".save"));
}

// Two names give one key when DOS would take them for one file: a name in
// other letters of a file that exists, or of one yet to be made, a second
// hard link; the lock order is the same whatever the case typed.
TEST(KeyOfName, TwoNamesForOneFileAreOneFile) {
  TempDir dir;
  test_support::WorkingDirectory here(dir.path());
  WriteFileBytes("node2.cfg", {1});
  WriteFileBytes("NODE3.CFG", {1});
  fs::create_hard_link("NODE3.CFG", "ALSO3.CFG");
  fs::create_directory("sub");
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"node1.cfg", "NODE1.CFG", true},    // neither exists yet
      {"node1.cfg", "./Node1.Cfg", true},  //
      {"node1.cfg", "sub/../node1.cfg", true},
      {"node2.cfg", "NODE2.CFG", true},  // one exists
      {"NODE3.CFG", "ALSO3.CFG", true},  // hard links
      {"node1.cfg", "node2.cfg", false},
      {"node1.cfg", "sub/node1.cfg", false},
      {"NODE3.CFG", "node2.cfg", false},
  };
  for (const auto& c : cases) {
    const NameKey a = KeyOfName(c.a), b = KeyOfName(c.b);
    EXPECT_EQ(a.sameFile == b.sameFile, c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(KeyOfName("node2.cfg").lockOrder, KeyOfName("NODE2.CFG").lockOrder);
  EXPECT_EQ(KeyOfName("node1.cfg").lockOrder, KeyOfName("./NODE1.CFG").lockOrder);
  EXPECT_TRUE(KeyOfName("NODE2.CFG").exists);
  EXPECT_EQ(KeyOfName("NODE2.CFG").path, "node2.cfg");
  EXPECT_FALSE(KeyOfName("NODE1.CFG").exists);
}

TEST(LockInOrder, TakesTheLocksInTheOrderOfTheNamesWhateverTheOrderGiven) {
  TempDir dir;
  test_support::WorkingDirectory here(dir.path());
  WriteFileBytes("b.cfg", {1});
  const std::vector<NameKey> keys = {KeyOfName("C.CFG"), KeyOfName("B.CFG"), KeyOfName("a.cfg")};
  std::vector<std::size_t> order;
  LockInOrder(keys, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 0}));
}

}  // namespace
}  // namespace velmora
