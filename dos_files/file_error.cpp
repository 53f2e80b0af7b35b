#include "file_error.h"

#include "message_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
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

constexpr bool EveryOperationNamedInOrder() {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i].first != static_cast<Operation>(i)) return false;
  }
  return std::size(kNames) == static_cast<std::size_t>(Operation::Size) + 1;
}
static_assert(EveryOperationNamedInOrder(), "kNames needs one entry per FileError::Operation, in enum order");

std::string Reason(int errnoValue, int dos, const std::string& reason) {
  if (!reason.empty()) return reason;
  if (errnoValue != 0) return std::strerror(errnoValue);
  return dos == kDosShortRead ? "short read" : "short write";
}

std::string Describe(Operation operation, const std::string& path, int errnoValue, int dos,
                     const std::string& reason) {
  std::string text = kNames[static_cast<std::size_t>(operation)].second;
  text += ' ';
  text += EscapedForMessage(path);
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

FileError::FileError(Operation operation, std::string path, int errnoValue, int dosNumber, std::string reason)
    : std::runtime_error(Describe(operation, path, errnoValue, dosNumber, reason)),
      operation_(operation),
      path_(std::move(path)),
      errno_(errnoValue),
      dosNumber_(dosNumber),
      reason_(std::move(reason)) {}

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
  std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.", error.DosNumber() % 1000,
                static_cast<unsigned>(error.operation()) + 1);
  return text;
}

std::string FileErrorLine(std::string_view programName, const FileError& error) {
  std::string text(programName);
  text += ": ";
  text += EscapedForMessage(error.path());
  text += ": cannot ";
  text += kActions[static_cast<std::size_t>(error.operation())];
  text += ": ";
  text += EscapedForMessage(Reason(error.errnoValue(), error.DosNumber(), error.reason()));
  return text;
}

std::string OutputErrorLine(std::string_view programName, int errnoValue) {
  return std::string(programName) + ": cannot write the output: " + std::strerror(errnoValue);
}

std::string OutOfMemoryLine(std::string_view programName) {
  return std::string(programName) + ": insufficient memory: " + std::strerror(ENOMEM);
}

}  // namespace velmora
