#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "file_error.h"
#include "temp_dir.h"
#include "trusted_open.h"

namespace velmora {
namespace {

using Way = OutputFile::Way;
constexpr Way kWays[] = {Way::UnnamedWhereOffered, Way::Named};

const char* NameOf(Way way) { return way == Way::Named ? "named" : "unnamed"; }

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The umask for one test, put back afterwards.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(OutputFile, ANewFileIs0644LessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Way way : kWays) {
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{0, 0644}, Case{0222, 0444}}) {
      test_support::TempDir dir("velmlist-output");
      const std::string path = dir / "top.txt";
      {
        const Umask mask(c.umask);
        OutputFile out(path, way);
        out.Write("rows\n");
        out.Commit();
      }
      EXPECT_EQ(StatOf(path).st_mode & 07777, c.mode) << NameOf(way) << " umask " << std::oct << c.umask;
      EXPECT_EQ(Contents(path), "rows\n");
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"top.txt"}) << NameOf(way);
    }
  }
}

TEST(OutputFile, AFileThatWasThereKeepsItsModeAndGetsTheNewContent) {
  for (const Way way : kWays) {
    for (const mode_t mode : {0600u, 0640u, 0444u, 0664u, 0755u}) {
      test_support::TempDir dir("velmlist-output");
      const std::string path = dir / "top.txt";
      Put(path, "old rows that are longer than the new\n");
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      const ino_t before = StatOf(path).st_ino;
      {
        const Umask mask(077);  // plays no part for a file that was there
        OutputFile out(path, way);
        out.Write("new\n");
        out.Commit();
      }
      const struct stat after = StatOf(path);
      EXPECT_EQ(after.st_mode & 07777, mode) << NameOf(way);
      EXPECT_NE(after.st_ino, before) << "a new file took the name, not a rewrite in place";
      EXPECT_EQ(Contents(path), "new\n");
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"top.txt"}) << NameOf(way);
    }
  }
}

// A bulletin that a web server reads through its group (0640, group www-data)
// must stay readable to it when root's cron job replaces it: the new file
// takes the old one's owner and group as well as its mode.
TEST(OutputFile, AFileThatWasThereKeepsItsOwnerAndGroupWhereThePermissionsAllow) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const Way way : kWays) {
    test_support::TempDir dir("velmlist-output");
    const std::string path = dir / "top.html";
    Put(path, "old\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65532), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
      OutputFile out(path, way);
      out.Write("new\n");
      out.Commit();
    }
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_uid, 65534u) << NameOf(way);
    EXPECT_EQ(after.st_gid, 65532u) << NameOf(way);
    EXPECT_EQ(after.st_mode & 07777, 0640u) << NameOf(way);
    EXPECT_EQ(Contents(path), "new\n");
  }
}

// Whoever reads the file meanwhile finds the old one whole; an output that
// is never committed leaves it, and nothing else, behind.
TEST(OutputFile, UntilTheCommitTheOldFileStandsAndAnUncommittedOneLeavesNoTrace) {
  for (const Way way : kWays) {
    test_support::TempDir dir("velmlist-output");
    const std::string path = dir / "top.txt";
    Put(path, "old\n");
    {
      OutputFile out(path, way);
      out.Write(std::string(100000, 'x') + "\n");
      EXPECT_EQ(Contents(path), "old\n") << NameOf(way);
      const std::vector<std::string> names = dir.Names();
      if (way == Way::Named) {
        // A hidden name of the file's own, private while it is written.
        ASSERT_EQ(names.size(), 2u);
        const std::string& temporary = names.front();
        EXPECT_EQ(temporary.rfind(".top.txt.", 0), 0u) << temporary;
        EXPECT_EQ(temporary.size(), std::string(".top.txt.").size() + 16 + 4) << temporary;
        EXPECT_EQ(StatOf(dir / temporary).st_mode & 07777, 0600u);
      } else {
        EXPECT_EQ(names, std::vector<std::string>{"top.txt"});
      }
    }
    EXPECT_EQ(Contents(path), "old\n") << NameOf(way);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"top.txt"}) << NameOf(way);
  }
}

TEST(OutputFile, TwoNamedOutputsBesideOneFileGetNamesOfTheirOwn) {
  test_support::TempDir dir("velmlist-output");
  const std::string path = dir / "top.txt";
  OutputFile first(path, Way::Named);
  OutputFile second(path, Way::Named);
  EXPECT_EQ(dir.Names().size(), 2u);
}

// A link at the name, planted by anyone who may write the directory, is
// neither followed nor replaced, and no directory, FIFO or device is.
TEST(OutputFile, ANameThatIsNoRegularFileIsRefusedAndLeftAlone) {
  test_support::TempDir dir("velmlist-output");
  const std::string target = dir / "target";
  Put(target, "the sysop's own file\n");
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  for (const Way way : kWays) {
    for (const std::string name : {"link", "dangling", "fifo", "dir", "dir/"}) {
      try {
        OutputFile out(dir / name, way);
        ADD_FAILURE() << name << " was taken";
      } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::Create) << name;
        EXPECT_EQ(error.DosNumber(), 5) << name;
      }
    }
    EXPECT_EQ(Contents(target), "the sysop's own file\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling", "dir", "fifo", "link", "target"})) << NameOf(way);
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "link").st_mode));
    EXPECT_EQ(::access((dir / "nowhere").c_str(), F_OK), -1) << "the dangling link's target was made";
  }
}

// A link planted at the name while the output is written is refused at the
// commit, and the new file goes with it.
TEST(OutputFile, ALinkPlantedWhileWritingIsRefusedAtTheCommit) {
  for (const Way way : kWays) {
    test_support::TempDir dir("velmlist-output");
    const std::string target = dir / "target";
    Put(target, "keep\n");
    {
      OutputFile out(dir / "top.txt", way);
      out.Write("rows\n");
      ASSERT_EQ(::symlink(target.c_str(), (dir / "top.txt").c_str()), 0);
      EXPECT_THROW(out.Commit(), FileError) << NameOf(way);
    }
    EXPECT_EQ(Contents(target), "keep\n");
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "top.txt").st_mode));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"target", "top.txt"})) << NameOf(way);
  }
}

// A link on the way to the file, planted in a directory that others may
// write, is followed only when the caller, root or that directory's owner
// made it: a stranger's link would have root write into any directory it
// points at. Nothing is made in the link's target when it is refused.
TEST(OutputFile, ALinkOnTheWayThatAStrangerPlantedInASharedDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t kDirectoryOwner = 65533;
  constexpr uid_t kStranger = 65534;
  struct Case {
    mode_t directoryMode;
    uid_t linkOwner;
    bool followed;
  };
  // clang-format off
  const Case cases[] = {
      // Sticky and world-writable, as /tmp or a shared web root.
      {01777, kStranger, false}, {01777, kDirectoryOwner, true}, {01777, 0, true},
      // A group's directory, setgid and group-writable.
      {02775, kStranger, false}, {02775, kDirectoryOwner, true}, {02775, 0, true},
      // No one but its owner may write it: every link there is the owner's word.
      {0755, kStranger, true},
  };
  // clang-format on
  for (const Way way : kWays) {
    for (const Case& c : cases) {
      for (const std::string below : {"top.csv", "inner/top.csv"}) {
        test_support::TempDir dir("velmlist-output");
        std::ostringstream row;
        row << NameOf(way) << ", directory " << std::oct << c.directoryMode << std::dec << ", link of uid "
            << c.linkOwner << ", " << below;
        // The export is made with the rights of the last user but root on
        // the way, the link's owner or else the shared directory's: a
        // target of theirs takes it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "target/inner").c_str(), 0755), 0);
        const uid_t nearest = c.linkOwner == 0 ? kDirectoryOwner : c.linkOwner;
        ASSERT_EQ(::chown((dir / "target").c_str(), nearest, 65532), 0);
        ASSERT_EQ(::chown((dir / "target/inner").c_str(), nearest, 65532), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0700), 0);
        ASSERT_EQ(::chown((dir / "shared").c_str(), kDirectoryOwner, 65532), 0);
        ASSERT_EQ(::chmod((dir / "shared").c_str(), c.directoryMode), 0);
        const std::string link = dir / "shared/out";
        ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        const std::string path = link + "/" + below;
        if (c.followed) {
          OutputFile out(path, way);
          out.Write("rows\n");
          out.Commit();
          EXPECT_EQ(Contents(dir / ("target/" + below)), "rows\n") << row.str();
        } else {
          try {
            OutputFile out(path, way);
            ADD_FAILURE() << row.str() << ": made";
          } catch (const PathRefused& error) {
            EXPECT_EQ(error.DosNumber(), 5) << row.str();
            EXPECT_EQ(FileErrorLine("velmlist", error),
                      "velmlist: " + path + ": cannot create: the symbolic link " + link +
                          " belongs to nobody (uid 65534) and stands in a directory that others may write; it is not "
                          "followed; to act as nobody, run the command with sudo -u nobody or runuser -u nobody --")
                << row.str();
          }
          EXPECT_EQ(NamesIn(dir / "target"), (std::vector<std::string>{"inner"})) << row.str();
          EXPECT_TRUE(NamesIn(dir / "target/inner").empty()) << row.str();
        }
        EXPECT_EQ(NamesIn(dir / "shared"), std::vector<std::string>{"out"}) << row.str();
      }
    }
  }
}

TEST(OutputFile, AMissingDirectoryIsPathNotFound) {
  test_support::TempDir dir("velmlist-output");
  try {
    OutputFile out(dir / "missing/top.txt");
    ADD_FAILURE() << "made";
  } catch (const FileError& error) {
    EXPECT_EQ(error.DosNumber(), 3);
    EXPECT_EQ(FileErrorLine("velmlist", error), "velmlist: " + (dir / "missing/top.txt") +
                                                    ": cannot create: No such file or directory");
  }
}

// A write that the file-size limit stops is an OutputError, and the old file
// stays as it was. In a child, which SIGXFSZ would otherwise end.
TEST(OutputFile, AWriteThatFailsLeavesTheOldFile) {
  for (const Way way : kWays) {
    test_support::TempDir dir("velmlist-output");
    const std::string path = dir / "top.txt";
    Put(path, "old\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      int status = 1;
      try {
        OutputFile out(path, way);
        out.Write(std::string(10000, 'x'));
        out.Commit();
      } catch (const OutputError& failure) {
        status = failure.errnoValue() == EFBIG ? 0 : 2;
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << NameOf(way);
    EXPECT_EQ(Contents(path), "old\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"top.txt"}) << NameOf(way);
  }
}

}  // namespace
}  // namespace velmora
