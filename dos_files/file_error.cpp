/*
 * Turns an operation, a path, an errno and a DOS number into a FileError, and a FileError into the
 * lines that the programs print. The factories settle the DOS number and hand over to the private
 * constructor, which composes what() and sets the default action and exit status; the protected
 * constructor then replaces those for failures reported in another way. Path and reason are stored
 * unescaped and escaped only where a text is built, in Describe for what() and in ProblemOf for
 * the error line.
 */
#include "file_error.h"

#include "message_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <utility>

namespace velmora {

namespace {

using Operation = FileError::Operation;

// Indexed by the operation, which also numbers the error stop's location.
constexpr std::pair<Operation, const char*> kNames[] = {
    {Operation::Open, "open"},   {Operation::Create, "create"}, {Operation::Read, "read"},
    {Operation::Write, "write"}, {Operation::Sync, "sync"},     {Operation::Close, "close"},
    {Operation::Rename, "rename"}, {Operation::Seek, "seek"},   {Operation::Size, "size"},
};

// Runs at compile time. Describe uses the operation's number as an index without a check, so a row
// out of place would give a wrong word and a missing one a read past the table.
constexpr bool EveryOperationNamedInOrder() {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i].first != static_cast<Operation>(i)) return false;
  }
  return std::size(kNames) == static_cast<std::size_t>(Operation::Size) + 1;
}
static_assert(EveryOperationNamedInOrder(), "kNames needs one entry per FileError::Operation, in enum order");

// The first source that has something to say wins: the given words, then the errno, then the DOS
// number. With no words and errno 0, 100 gives "short read" and any other number "short write".
std::string Reason(int errnoValue, int dos, const std::string& reason) {
  if (!reason.empty()) return reason;
  if (errnoValue != 0) return std::strerror(errnoValue);
  return dos == kDosShortRead ? "short read" : "short write";
}

std::string Describe(Operation operation, const std::string& path, int errnoValue, int dos,
                     const std::string& reason) {
  std::string text = kNames[static_cast<std::size_t>(operation)].second;
  if (!path.empty()) text += ' ' + EscapedForMessage(path);
  text += ": ";
  text += EscapedForMessage(Reason(errnoValue, dos, reason));
  return text;
}

// What the sysop asked for, rather than the system call that failed; in
// the order of the operations.
constexpr const char* kActions[] = {"open", "create", "read", "write", "write to disk", "close",
                                    "replace", "seek in", "measure"};
static_assert(std::size(kActions) == std::size(kNames), "kActions needs one entry per FileError::Operation");

}  // namespace

// The base class is built first, so Describe reads path and reason while they are still whole;
// only then are they moved into their members.
FileError::FileError(Operation operation, std::string path, int errnoValue, int dosNumber, std::string reason)
    : std::runtime_error(Describe(operation, path, errnoValue, dosNumber, reason)),
      operation_(operation),
      path_(std::move(path)),
      errno_(errnoValue),
      dosNumber_(dosNumber),
      reason_(std::move(reason)),
      action_(kActions[static_cast<std::size_t>(operation)]),
      exitStatus_(dosNumber) {}

// Builds the failure anew from the base's fields instead of copying it, so that what() carries a
// replaced reason too. The assignments must follow, because the constructor called here fills
// action and status from the operation and the DOS number.
FileError::FileError(const FileError& base, Reported reported)
    : FileError(base.operation_, base.path_, base.errno_, base.dosNumber_,
                reported.reason.empty() ? base.reason_ : std::move(reported.reason)) {
  action_ = std::move(reported.action);
  exitStatus_ = reported.exitStatus;
  errorStop_ = false;
  consequence_ = std::move(reported.consequence);
}

std::string FileError::Why() const { return Reason(errno_, dosNumber_, reason_); }

// Only the exit status sets EPIPE apart: DosNumber() is then 162, the catch-all, while
// ExitStatus() is 141. For ENOSPC both are 101.
OutputError::OutputError(int errnoValue, std::string name)
    : FileError(FileError::FromErrno(Operation::Write, name, errnoValue, DosErrorNumber(errnoValue)),
                {name.empty() ? "write the output" : "write",
                 errnoValue == EPIPE ? kOutputClosedStatus : DosErrorNumber(errnoValue)}) {}

bool OutputError::ReaderLeft() const { return errnoValue() == EPIPE; }

FileError FileError::FromErrno(Operation operation, std::string path, int errnoValue) {
  // Creating a file reports ENOENT only when a directory on its path is
  // missing, which DOS calls path not found rather than file not found.
  const int dos = operation == Operation::Create && errnoValue == ENOENT ? 3 : DosErrorNumber(errnoValue);
  return FileError(operation, std::move(path), errnoValue, dos);
}

FileError FileError::FromErrno(Operation operation, std::string path, int errnoValue, int dosNumber) {
  return FileError(operation, std::move(path), errnoValue, dosNumber);
}

FileError FileError::Short(Operation operation, std::string path, int dosNumber, std::string reason) {
  return FileError(operation, std::move(path), 0, dosNumber, std::move(reason));
}

// The errno stays 0 although the number is that of EACCES, 5, so errnoValue() reports no system
// error. The reason must not be empty, since Reason() has no other words for a refusal.
FileError FileError::Refused(Operation operation, std::string path, std::string reason) {
  return FileError(operation, std::move(path), 0, DosErrorNumber(EACCES), std::move(reason));
}

int DosErrorNumber(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return kDosInsufficientMemory;
    case EINVAL:
      return 12;  // invalid file access code
    case EXDEV:
      return 17;  // not same device
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDosShortWrite;
    case EIO:
      return 29;  // write fault
    default:
      return 162;  // hardware failure: the catch-all for what DOS has no word for
  }
}

std::string RuntimeErrorText(const FileError& error) {
  char text[48];
  // The remainder keeps the number to three digits, so the line takes 31 characters and fits the
  // buffer. Operations count from 0 and locations from 1: Open gives 0001 and Size 0009.
  std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.", error.DosNumber() % 1000,
                static_cast<unsigned>(error.operation()) + 1);
  return text;
}

std::string ErrorLine(std::string_view programName, const Problem& problem) {
  std::string line(programName);
  for (const std::string* part : {&problem.where, &problem.whatFailed, &problem.reason}) {
    if (part->empty()) continue;
    line += ": ";
    line += *part;
  }
  return line;
}

Problem ProblemOf(const FileError& error, std::string_view consequence) {
  Problem problem{EscapedForMessage(error.path()), "cannot " + error.action(), EscapedForMessage(error.Why())};
  // The caller's words replace the failure's own and are not added to them. They are appended as
  // they stand, unlike the path and the reason, so a caller must escape any name in them.
  const std::string_view then = consequence.empty() ? std::string_view(error.consequence()) : consequence;
  if (!then.empty()) {
    problem.reason += "; ";
    problem.reason += then;
  }
  return problem;
}

std::string FileErrorLine(std::string_view programName, const FileError& error, std::string_view consequence) {
  return ErrorLine(programName, ProblemOf(error, consequence));
}

void PrintTo(const Problem& problem, std::ostream* out) { *out << ErrorLine("", problem); }

std::string NoteLine(std::string_view programName, std::string_view text) {
  return ErrorLine(programName, {"", "note", std::string(text)});
}

std::string TryHelpLine(std::string_view programName) {
  return "Try '" + std::string(programName) + " --help' for more information.";
}

std::string OutOfMemoryLine(std::string_view programName) {
  return ErrorLine(programName, {"", "insufficient memory", std::strerror(ENOMEM)});
}

}  // namespace velmora
