// The file error stop: a failed file operation carries what was done, to which
// file and why; main() restores the terminal, prints the DOS run-time error
// line and ends with the DOS error number as the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr int kDosShortRead = 100;
inline constexpr int kDosShortWrite = 101;

class FileError : public std::runtime_error {
 public:
  // The order numbers the error stop's location: new operations go last,
  // and the names table in file_error.cpp is checked against Size being last.
  enum class Operation { Open, Create, Read, Write, Sync, Close, Rename, Seek, Size };

  // A failure that the system reported through errno. ENOENT from a Create
  // means a missing directory and becomes path not found (3).
  static FileError FromErrno(Operation operation, std::string path, int errnoValue);
  // The same with the DOS number given: ENOENT for a missing directory on
  // the way is path not found (3) whatever the operation.
  static FileError FromErrno(Operation operation, std::string path, int errnoValue, int dosNumber);
  // Fewer bytes moved than a whole record: kDosShortRead or kDosShortWrite.
  // A reason, when given, says in words what was short.
  static FileError Short(Operation operation, std::string path, int dosNumber, std::string reason = {});
  // An operation the program itself declined, for the reason given (which
  // reads after "cannot <operation>: "); access denied (5).
  static FileError Refused(Operation operation, std::string path, std::string reason);

  Operation operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int errnoValue() const { return errno_; }
  // Never 0: the exit status of the error stop.
  int DosNumber() const { return dosNumber_; }
  // Why the program declined, for a refusal; empty otherwise.
  const std::string& reason() const { return reason_; }

 private:
  FileError(Operation operation, std::string path, int errnoValue, int dosNumber, std::string reason = {});
  Operation operation_;
  std::string path_;
  int errno_;
  int dosNumber_;
  std::string reason_;
};

// DOS error number for an errno value: 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 101 disk full; never 0.
int DosErrorNumber(int errnoValue);

// "Runtime error 005 at 0000:0001." The location names the failed operation.
std::string RuntimeErrorText(const FileError& error);

// The line for standard error that says what failed and why, in words:
// "velmcfg: NODE9.CFG: cannot create: Permission denied". The file name and
// the reason are escaped (EscapedForMessage).
std::string FileErrorLine(std::string_view programName, const FileError& error);

// The line for standard error when the program's own output took not all
// that was written to it: "velmlist: cannot write the output: No space left
// on device". The same fault reads the same from every way of writing.
std::string OutputErrorLine(std::string_view programName, int errnoValue);

// DOS's "insufficient memory": the status of a run that ran out of memory.
inline constexpr int kDosInsufficientMemory = 8;

// "velmlist: insufficient memory: Cannot allocate memory", the line of every
// way of running out of memory.
std::string OutOfMemoryLine(std::string_view programName);

// The status of a run whose reader closed its output early: 128 + SIGPIPE,
// what a shell shows for a program that SIGPIPE ended.
inline constexpr int kOutputClosedStatus = 141;

}  // namespace velmora
