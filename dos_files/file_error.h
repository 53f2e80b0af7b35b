// Failures as the programs report them. Every failure of a file, of a lock
// wait or of the program's own output is a FileError: what was done (the
// operation), to which file, why (the errno, or a reason in words), the DOS
// error number and the status that the program ends with. main() restores
// the terminal, prints the DOS run-time error line where the error stop
// applies, says in one line on standard error what failed (FileErrorLine)
// and ends with ExitStatus().
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr int kDosShortRead = 100;
inline constexpr int kDosShortWrite = 101;
// DOS's "lock violation": another program holds the bytes.
inline constexpr int kDosLockViolation = 33;

// The status of a run whose reader closed its output early: 128 + SIGPIPE,
// what a shell shows for a program that SIGPIPE ended.
inline constexpr int kOutputClosedStatus = 141;
// The status of a run that could not start its work: a file that stayed
// locked, a player file that cannot be opened, a refused setting.
inline constexpr int kCannotStartStatus = 99;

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
  // The file as the program found it; empty for the program's own output.
  const std::string& path() const { return path_; }
  int errnoValue() const { return errno_; }
  // Never 0: the number that the error stop shows.
  int DosNumber() const { return dosNumber_; }
  // Why the program declined, for a refusal; empty otherwise.
  const std::string& reason() const { return reason_; }
  // The reason in words: the program's own, or the system's for the errno.
  std::string Why() const;
  // What the sysop asked for that failed, after "cannot ": "create",
  // "save", "write the output".
  const std::string& action() const { return action_; }
  // The status that the program ends with: the DOS number, unless the
  // failure is one that the program reports in its own way.
  int ExitStatus() const { return exitStatus_; }
  // True where the failure ends the program with the DOS error stop
  // ("Runtime error NNN at XXXX:XXXX."): a file operation that failed.
  bool StopsWithRuntimeError() const { return errorStop_; }
  // What the failure left as it was, where that is always the same ("nothing
  // was changed"); empty otherwise.
  const std::string& consequence() const { return consequence_; }

 protected:
  // For the failures that the program reports in its own way: the action
  // says what failed, the status is what the run ends with, a reason and a
  // consequence when given are the words for them, and no run-time error
  // line is printed.
  struct Reported {
    std::string action;
    int exitStatus;
    std::string reason = {};
    std::string consequence = {};
  };
  FileError(const FileError& base, Reported reported);

 private:
  FileError(Operation operation, std::string path, int errnoValue, int dosNumber, std::string reason = {});
  Operation operation_;
  std::string path_;
  int errno_;
  int dosNumber_;
  std::string reason_;
  std::string action_;
  int exitStatus_;
  bool errorStop_ = true;
  std::string consequence_;
};

// A write to the program's own output that failed: "cannot write the
// output" for standard output, "NAME: cannot write" for an output file
// named on the command line; the DOS number of the write as the status, or
// kOutputClosedStatus and no line at all when the reader went away (EPIPE).
class OutputError : public FileError {
 public:
  explicit OutputError(int errnoValue, std::string name = {});
  bool ReaderLeft() const;
};

// DOS error number for an errno value: 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 101 disk full; never 0.
int DosErrorNumber(int errnoValue);

// "Runtime error 005 at 0000:0001." The location names the failed operation.
std::string RuntimeErrorText(const FileError& error);

// A problem as an error line says it, each part escaped already wherever it
// echoes a name or a value (EscapedForMessage): where it lies (a file, a
// line of one, an option such as --set; empty when it lies nowhere), what
// failed ("cannot set IrqNumber=9") and why.
struct Problem {
  std::string where;
  std::string whatFailed;
  std::string reason;
  bool operator==(const Problem&) const = default;
};
// For tests' messages: the three parts, as the line shows them.
void PrintTo(const Problem& problem, std::ostream* out);

// The one form of every error line on standard error:
// "velmcfg: WHERE: what failed: reason", without "WHERE: " when it is empty.
std::string ErrorLine(std::string_view programName, const Problem& problem);

// A failure as a problem: its file, "cannot " and its action, its reason,
// with the file name and the reason escaped; `consequence`, or when none is
// given the failure's own, follows the reason after "; " ("nothing was
// changed").
Problem ProblemOf(const FileError& error, std::string_view consequence = {});

// The line for a failure: "velmcfg: NODE9.CFG: cannot create: Permission
// denied", "velmlist: cannot write the output: No space left on device".
std::string FileErrorLine(std::string_view programName, const FileError& error, std::string_view consequence = {});

// A line that is worth saying but reports no failure:
// "velmcfg: note: ..."; the text is escaped already.
std::string NoteLine(std::string_view programName, std::string_view text);

// The line that follows a refused command line, as GNU tools end theirs:
// "Try 'velmcfg --help' for more information."
std::string TryHelpLine(std::string_view programName);

// DOS's "insufficient memory": the status of a run that ran out of memory.
inline constexpr int kDosInsufficientMemory = 8;

// "velmlist: insufficient memory: Cannot allocate memory", the line of every
// way of running out of memory.
std::string OutOfMemoryLine(std::string_view programName);

}  // namespace velmora
