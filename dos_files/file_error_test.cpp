/*
 * Checks the numbers, texts and stored fields of file errors against tables of operations and
 * errno values. Errors are made through the static factories, as the constructor is private, and
 * read back through the accessors and the text functions. No file is touched: errno values are
 * passed in directly, so no case depends on permissions or on a full disk.
 */
#include "file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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
  // One row for each operation, in enum order; a new operation needs a row with the next location.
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
    // The same errno for every row keeps the number at 005, so only the name and the location
    // vary.
    const FileError error = FileError::FromErrno(c.operation, "VELMORA.CFG", EACCES);
    // Asking strerror for the expected reason makes this comparison independent of the system's
    // wording.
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
  // ENOENT gives 2 from Open but 3 from Create, where the operation changes the number. ENOLINK
  // has no case of its own in DosErrorNumber and shows the default, 162.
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
  // A short transfer has no errno, so its wording follows from the DOS number alone: 100 reads
  // "short read" and 101 "short write".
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
  // The system's messages are spelled out here, so these rows hold only where strerror gives this
  // English wording. Sync and Rename show the difference from what(): they read "write to disk"
  // and "replace".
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

// A refusal reports 5 although its errno is 0, and its reason takes the place of the system's
// text. An error made from errno keeps reason() empty, even though what() still explains it.
TEST(FileError, RefusalIsAccessDeniedWithTheProgramsReason) {
  const FileError refused = FileError::Refused(Operation::Create, "C.CFG", "a link took its place");
  EXPECT_EQ(refused.DosNumber(), 5);
  EXPECT_EQ(refused.reason(), "a link took its place");
  EXPECT_STREQ(refused.what(), "create C.CFG: a link took its place");
  EXPECT_EQ(RuntimeErrorText(refused), "Runtime error 005 at 0000:0002.");
  EXPECT_EQ(FileError::FromErrno(Operation::Open, "C.CFG", EACCES).reason(), "");
}

}  // namespace
}  // namespace velmora
