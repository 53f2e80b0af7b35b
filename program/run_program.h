// What stands between main() and the console in both programs: the console's
// settings taken from the process, and the end of the program as the user
// sees it (the exit status and the error stop).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "file_error.h"
#include "system_console.h"

namespace velmora {

// The status of a program whose terminal could not be taken over, or whose
// body failed in a way it does not report itself.
inline constexpr int kCannotRunExitStatus = kCannotStartStatus;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes the place of a standard stream. A
// closed standard input then reads as no keys at all. Call it first in main().
void OpenClosedStandardStreams();

// Both programs' main(): opens the closed standard streams, makes a write past
// a file-size limit fail as a write that found no room (with a line that says
// so) instead of ending the program without one, and runs the body; out of
// memory anywhere in it is "name: insufficient memory: ..." and the DOS
// status 8. Whatever the body made on the way is gone by then: a new file and
// an --output temporary with the objects that held them, and a save in place
// leaves the old record or, past its side file, a save the next run finishes.
int ProgramMain(std::string_view programName, int argc, char** argv, int (*body)(int argc, char** argv));

// Standard input and output, with TERM, COLORTERM, ESCDELAY and the locale
// read from the environment; the locale is set for the character type
// (setlocale), and its codeset read with nl_langinfo.
// TERM's acsc is looked up with TerminfoAcsc when a standard stream is a
// terminal and TERM alone does not tell how it draws lines.
SystemConsoleOptions ConsoleOptionsFromEnvironment(bool alternateScreen);

// The acsc capability of a terminal type in the system's terminfo (the pairs
// of line-drawing letter and the byte drawn for it), or empty when the type
// has no entry or the entry has no acsc.
std::string TerminfoAcsc(const std::string& term);

// Writes text to standard output for --help and --version: 0 when all of it
// went out, otherwise 99 with "name: cannot write the output: reason" on
// standard error.
int WriteToStandardOutput(std::string_view programName, std::string_view text);

// Writes all of bytes to fd, through interrupted writes and, on a descriptor
// that the starting program left non-blocking, through a full pipe or
// terminal. A write that fails throws OutputError.
void WriteAll(int fd, std::string_view bytes);

// Writes text to standard error; a failure there has nowhere to be told.
void WriteToStandardError(std::string_view text);

// Runs a program's body on the system console and returns the exit status:
// the body's own result; 255 after Ctrl-Break, and after keys from a file or
// pipe that ran out, with "name: the keys ran out before the program ended"
// on standard error. A FileError, once the terminal is given back, ends the
// run with its ExitStatus() and its FileErrorLine on standard error
// ("name: file: cannot <what>: <why>"), and, where it is the DOS error stop,
// with "Runtime error NNN at XXXX:XXXX." on the console's output, where the
// user can read it; an output that could not be written (OutputError) reads
// "name: cannot write the output: <why>", as an export reports it. Out of
// memory ends it with 8 and "name: insufficient memory: ..."; any other
// failure with 99 and "name: reason", each on standard error. An output that
// failed, or a failure that is no FileError, is first offered to
// `lateFailure`, when given, for one that came after the body's work was
// done: it returns the status to end with, having said so on standard error
// itself, or nothing for the usual report.
int RunProgram(std::string_view programName, const SystemConsoleOptions& options,
               const std::function<int(Console&)>& body,
               const std::function<std::optional<int>(const std::exception&)>& lateFailure = {});

}  // namespace velmora
