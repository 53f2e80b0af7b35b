/*
 * Checks the path from a failure to what the user sees: the factories and derived classes make a
 * FileError, and the tests compare its numbers, its what() text, the run-time error line and the
 * line for standard error. Lock timeouts from record_lock.h are tested here as well, because they
 * reach the same line through the same functions. The last tests cover escaping and the joining of
 * parts. Many expected lines spell out the system's reason, so they hold only where strerror gives
 * those English words.
 */
#include "file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "record_lock.h"

namespace velmora {
namespace {

using Operation = FileError::Operation;

// Each operation has its own name in the message and its own location in the
// error stop, numbered from 1 in the order of the enum.
TEST(FileError, EachOperationIsNamedAndNumberedInTheStop) {
  struct Case {
    Operation operation;
    const char* message;
    const char* stop;
  };
  // Every row is made with EACCES, so the number stays 005 and only the word and the location
  // change from row to row.
  const Case cases[] = {
      {Operation::Open, "open VELMORA.CFG: ", "Runtime error 005 at 0000:0001."},
      {Operation::Create, "create VELMORA.CFG: ", "Runtime error 005 at 0000:0002."},
      {Operation::Read, "read VELMORA.CFG: ", "Runtime error 005 at 0000:0003."},
      {Operation::Write, "write VELMORA.CFG: ", "Runtime error 005 at 0000:0004."},
      {Operation::Sync, "sync VELMORA.CFG: ", "Runtime error 005 at 0000:0005."},
      {Operation::Close, "close VELMORA.CFG: ", "Runtime error 005 at 0000:0006."},
      {Operation::Rename, "rename VELMORA.CFG: ", "Runtime error 005 at 0000:0007."},
      {Operation::Seek, "seek VELMORA.CFG: ", "Runtime error 005 at 0000:0008."},
      {Operation::Size, "size VELMORA.CFG: ", "Runtime error 005 at 0000:0009."},
  };
  for (const Case& c : cases) {
    const FileError error = FileError::FromErrno(c.operation, "VELMORA.CFG", EACCES);
    EXPECT_EQ(error.what(), std::string(c.message) + std::strerror(EACCES));
    EXPECT_EQ(RuntimeErrorText(error), c.stop);
    EXPECT_EQ(error.operation(), c.operation);
  }
}

TEST(FileError, CarriesTheDosNumberOfWhatWentWrong) {
  struct Case {
    Operation operation;
    int errnoValue;
    int dos;
  };
  // ENOENT appears twice because the operation decides its number: 2 for Open but 3 for Create,
  // where a directory must be missing. ENOLINK has no case of its own in DosErrorNumber and stands
  // for all that fall through to 162.
  const Case cases[] = {
      {Operation::Open, ENOENT, 2},   {Operation::Create, ENOENT, 3}, {Operation::Open, ENOTDIR, 3},
      {Operation::Open, EMFILE, 4},   {Operation::Open, EACCES, 5},   {Operation::Create, EROFS, 5},
      {Operation::Read, EBADF, 6},    {Operation::Write, ENOSPC, kDosShortWrite},
      {Operation::Write, EIO, 29},    {Operation::Rename, EXDEV, 17}, {Operation::Sync, ENOLINK, 162},
  };
  for (const Case& c : cases) {
    const FileError error = FileError::FromErrno(c.operation, "F", c.errnoValue);
    EXPECT_EQ(error.DosNumber(), c.dos) << error.what();
    EXPECT_EQ(error.errnoValue(), c.errnoValue);
  }
  // A short transfer has errno 0 and here no reason in words, so "short read" is chosen by the DOS
  // number alone.
  const FileError shortRead = FileError::Short(Operation::Read, "VELMORA.DAT", kDosShortRead);
  EXPECT_STREQ(shortRead.what(), "read VELMORA.DAT: short read");
  EXPECT_EQ(RuntimeErrorText(shortRead), "Runtime error 100 at 0000:0003.");
  EXPECT_STREQ(FileError::Short(Operation::Write, "X", kDosShortWrite).what(), "write X: short write");
}

// The line for standard error: the program, the file, what failed in the
// sysop's words, and the system's reason or the program's own.
TEST(FileErrorLine, SaysWhatFailedAndWhy) {
  struct Case {
    FileError error;
    const char* line;
  };
  // The words here come from the action and not from the operation's name in what(): Sync reads
  // "write to disk" and Rename reads "replace". The last three rows have errno 0, so their reasons
  // are the program's own.
  const Case cases[] = {
      {FileError::FromErrno(Operation::Create, "NODE9.CFG", EACCES),
       "velmcfg: NODE9.CFG: cannot create: Permission denied"},
      {FileError::FromErrno(Operation::Open, "dir/C.CFG", ENOENT),
       "velmcfg: dir/C.CFG: cannot open: No such file or directory"},
      {FileError::FromErrno(Operation::Sync, "C.CFG", EIO), "velmcfg: C.CFG: cannot write to disk: Input/output error"},
      {FileError::FromErrno(Operation::Rename, "C.CFG", EXDEV),
       "velmcfg: C.CFG: cannot replace: Invalid cross-device link"},
      {FileError::Short(Operation::Read, "C.CFG", kDosShortRead), "velmcfg: C.CFG: cannot read: short read"},
      {FileError::Short(Operation::Write, "C.CFG", kDosShortWrite), "velmcfg: C.CFG: cannot write: short write"},
      {FileError::Refused(Operation::Create, "C.CFG", "it is not the file that was loaded"),
       "velmcfg: C.CFG: cannot create: it is not the file that was loaded"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileErrorLine("velmcfg", c.error), c.line);
}

TEST(FileError, RefusalIsAccessDeniedWithTheProgramsReason) {
  const FileError refused = FileError::Refused(Operation::Create, "C.CFG", "a link took its place");
  EXPECT_EQ(refused.DosNumber(), 5);
  EXPECT_EQ(refused.reason(), "a link took its place");
  EXPECT_STREQ(refused.what(), "create C.CFG: a link took its place");
  EXPECT_EQ(RuntimeErrorText(refused), "Runtime error 005 at 0000:0002.");
  // The DOS number is 5 here too, but the system's words are looked up by Why() and never stored,
  // so reason() stays empty.
  EXPECT_EQ(FileError::FromErrno(Operation::Open, "C.CFG", EACCES).reason(), "");
}

// Every member of the family says what failed in the one line, and ends the
// run with its own status: the error stop only for a file operation.
TEST(FileError, EachKindEndsTheRunWithItsStatusAndOneLine) {
  struct Case {
    const char* kind;
    // Held by value, so an OutputError is cut down to its FileError part. Nothing is lost:
    // OutputError adds no fields, and the status, the stop flag and the action all lie in the
    // base.
    FileError error;
    int status;
    bool stop;
    const char* line;
  };
  // The status follows the DOS number in the first two rows, 5 and 101. A closed output ends with
  // 141 and a lock that did not come with 99. An empty holder leaves out the parenthesis with pid
  // and user.
  const Case cases[] = {
      {"a file operation", FileError::FromErrno(Operation::Create, "NODE9.CFG", EACCES), 5, true,
       "velmcfg: NODE9.CFG: cannot create: Permission denied"},
      {"a full output", OutputError(ENOSPC), kDosShortWrite, false,
       "velmcfg: cannot write the output: No space left on device"},
      {"an output whose reader left", OutputError(EPIPE), kOutputClosedStatus, false,
       "velmcfg: cannot write the output: Broken pipe"},
      {"a read lock that did not come", RecordLockTimeout("NODE1.CFG", RangeLock::kRead, {4711, "games"}),
       kCannotStartStatus, false,
       "velmcfg: NODE1.CFG: cannot read: The file is locked by another program (pid 4711, user games); nothing "
       "was changed"},
      {"a write lock that did not come", RecordLockTimeout("NODE1.CFG", RangeLock::kWrite, {}), kCannotStartStatus,
       false, "velmcfg: NODE1.CFG: cannot save: The file is locked by another program; nothing was changed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.ExitStatus(), c.status) << c.kind;
    EXPECT_EQ(c.error.StopsWithRuntimeError(), c.stop) << c.kind;
    EXPECT_EQ(FileErrorLine("velmcfg", c.error), c.line) << c.kind;
  }
  // ReaderLeft() belongs to OutputError, so it cannot be asked of the table's FileError values.
  EXPECT_TRUE(OutputError(EPIPE).ReaderLeft());
  EXPECT_FALSE(OutputError(ENOSPC).ReaderLeft());
  // The DOS number remains 33 although the run ends with 99: the number and the exit status are
  // kept apart.
  EXPECT_EQ(RecordLockTimeout("N", RangeLock::kRead, {}).DosNumber(), kDosLockViolation);
  // The caller's words for what was left undone win over the failure's own.
  EXPECT_EQ(FileErrorLine("velmcfg", RecordLockTimeout("N", RangeLock::kWrite, {}), "nothing was saved"),
            "velmcfg: N: cannot save: The file is locked by another program; nothing was saved");
}

// The name and the reason are escaped once, in the line: a backslash that
// the name holds is doubled, so it never reads as an escape.
TEST(FileErrorLine, EscapesTheNameAndTheReasonOnce) {
  // The name holds a backslash and the letters x1B, then a real escape byte. The line shows the
  // first with two backslashes and the second as \x1B with one, so the two stay distinct. A second
  // pass of escaping would double those backslashes again.
  EXPECT_EQ(FileErrorLine("velmcfg", FileError::FromErrno(Operation::Open, "A\\x1B\x1b.CFG", ENOENT)),
            "velmcfg: A\\\\x1B\\x1B.CFG: cannot open: No such file or directory");
  // The reason takes the same path through ProblemOf: its backslash is doubled and the byte 7
  // after it becomes \x07, which puts three backslashes in a row.
  EXPECT_EQ(FileErrorLine("velmcfg", FileError::Refused(Operation::Create, "C.CFG", "the link L\\" "\x07 is refused")),
            "velmcfg: C.CFG: cannot create: the link L\\\\\\x07 is refused");
}

// An empty part takes its separator with it: with only a reason left, a single ": " follows the
// program name.
TEST(ErrorLine, JoinsThePartsThatAreThere) {
  EXPECT_EQ(ErrorLine("velmcfg", {"--set", "cannot set IrqNumber=9", "the value is out of range"}),
            "velmcfg: --set: cannot set IrqNumber=9: the value is out of range");
  EXPECT_EQ(ErrorLine("velmcfg", {"", "cannot write the output", "Broken pipe"}),
            "velmcfg: cannot write the output: Broken pipe");
  EXPECT_EQ(ErrorLine("velmlist", {"", "", "unknown option -x"}), "velmlist: unknown option -x");
  EXPECT_EQ(NoteLine("velmcfg", "a note"), "velmcfg: note: a note");
  EXPECT_EQ(TryHelpLine("velmlist"), "Try 'velmlist --help' for more information.");
}

}  // namespace
}  // namespace velmora
