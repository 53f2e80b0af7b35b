// What stands between main() and the console in both programs: the console's
// settings taken from the process, and the end of the program as the user
// sees it (the exit status and the error stop).
#pragma once

#include <functional>
#include <string_view>

#include "console.h"
#include "system_console.h"

namespace velmora {

// The status of a program whose terminal could not be taken over, or whose
// body failed in a way it does not report itself.
inline constexpr int kCannotRunExitStatus = 99;

// Standard input and output, with TERM, COLORTERM and the locale read from the
// environment.
SystemConsoleOptions ConsoleOptionsFromEnvironment(bool alternateScreen);

// Runs a program's body on the system console and returns the exit status:
// the body's own result; 255 after Ctrl-Break; for a file error its DOS
// number, once the terminal is given back and "Runtime error NNN at
// XXXX:XXXX." stands on the console's output where the user can read it and
// "name: file: cannot <what>: <why>" on standard error; 99
// with "name: reason" on standard error for any other failure.
int RunProgram(std::string_view programName, const SystemConsoleOptions& options,
               const std::function<int(Console&)>& body);

}  // namespace velmora
