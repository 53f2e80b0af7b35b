#include "run_program.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "file_error.h"

namespace velmora {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int ProgramMain(std::string_view programName, int argc, char** argv, int (*body)(int argc, char** argv)) {
  OpenClosedStandardStreams();
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteToStandardError(OutOfMemoryLine(programName) + "\n");
    return kDosInsufficientMemory;
  }
}

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

SystemConsoleOptions ConsoleOptionsFromEnvironment(bool alternateScreen) {
  SystemConsoleOptions options;
  options.alternateScreen = alternateScreen;
  options.inputFd = STDIN_FILENO;
  options.outputFd = STDOUT_FILENO;
  options.term = Environment("TERM");
  options.colorterm = Environment("COLORTERM");
  // Only a terminal speaks a character set of its own, and the lookup costs
  // a third of a start-up: TERM alone often tells.
  if ((isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) && !TermTellsLineDrawing(options.term)) {
    options.acsc = TerminfoAcsc(options.term);
  }
  // The order in which the C library itself picks the character type.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    options.locale = Environment(name);
    if (!options.locale.empty()) break;
  }
  // Only the character type: numbers and messages stay as the C locale has them.
  std::setlocale(LC_CTYPE, "");
  options.codeset = nl_langinfo(CODESET);
  options.oneByteCharacters.fill(0);
  if (MB_CUR_MAX == 1) {
    for (std::size_t i = 0; i < options.oneByteCharacters.size(); ++i) {
      const char c = static_cast<char>(0x80 + i);
      wchar_t wide = 0;
      std::mbstate_t state{};
      if (std::mbrtowc(&wide, &c, 1, &state) == 1) {
        options.oneByteCharacters[i] = static_cast<char32_t>(wide);
      }
    }
  }
  options.escapeDelay = Environment("ESCDELAY");
  return options;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      (void)poll(&writable, 1, -1);
      continue;
    }
    if (n < 0) throw OutputError(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WriteToStandardError(std::string_view text) {
  try {
    WriteAll(STDERR_FILENO, text);
  } catch (const OutputError&) {
    // Standard error was the place to say so.
  }
}

int WriteToStandardOutput(std::string_view programName, std::string_view text) {
  try {
    WriteAll(STDOUT_FILENO, text);
    return 0;
  } catch (const OutputError& error) {
    WriteToStandardError(FileErrorLine(programName, error) + "\n");
    return kCannotRunExitStatus;
  }
}

int RunProgram(std::string_view programName, const SystemConsoleOptions& options,
               const std::function<int(Console&)>& body,
               const std::function<std::optional<int>(const std::exception&)>& lateFailure) {
  const auto late = [&lateFailure](const std::exception& error) -> std::optional<int> {
    return lateFailure ? lateFailure(error) : std::nullopt;
  };
  try {
    bool keysRanOut = false;
    const int status = RunOnSystemConsole(options, body, &keysRanOut);
    // A script's keys that end before the program does are its fault, not
    // the sysop's Ctrl-C: it says so.
    if (keysRanOut)
      WriteToStandardError(ErrorLine(programName, {"", "", "the keys ran out before the program ended"}) + "\n");
    return status;
  } catch (const OutputError& error) {
    if (const std::optional<int> status = late(error)) return *status;
    // As an export that hit the same fault ends.
    WriteToStandardError(FileErrorLine(programName, error) + "\n");
    return error.ExitStatus();
  } catch (const FileError& error) {
    if (error.StopsWithRuntimeError()) {
      try {
        WriteAll(options.outputFd, RuntimeErrorText(error) + "\n");
      } catch (const OutputError&) {
        // The line below says the same in words.
      }
    }
    // The stop keeps its DOS form; this line says in words what failed.
    WriteToStandardError(FileErrorLine(programName, error) + "\n");
    return error.ExitStatus();
  } catch (const std::bad_alloc&) {
    WriteToStandardError(OutOfMemoryLine(programName) + "\n");
    return kDosInsufficientMemory;
  } catch (const std::exception& error) {
    if (const std::optional<int> status = late(error)) return *status;
    WriteToStandardError(ErrorLine(programName, {"", "", error.what()}) + "\n");
    return kCannotRunExitStatus;
  }
}

}  // namespace velmora
