#include "run_program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "file_error.h"

namespace velmora {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

SystemConsoleOptions ConsoleOptionsFromEnvironment(bool alternateScreen) {
  SystemConsoleOptions options;
  options.alternateScreen = alternateScreen;
  options.inputFd = STDIN_FILENO;
  options.outputFd = STDOUT_FILENO;
  options.term = Environment("TERM");
  options.colorterm = Environment("COLORTERM");
  // The order in which the C library itself picks the character type.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    options.locale = Environment(name);
    if (!options.locale.empty()) break;
  }
  return options;
}

int RunProgram(std::string_view programName, const SystemConsoleOptions& options,
               const std::function<int(Console&)>& body) {
  const std::string name(programName);
  try {
    return RunOnSystemConsole(options, body);
  } catch (const FileError& error) {
    WriteAll(options.outputFd, RuntimeErrorText(error) + "\n");
    // The stop keeps its DOS form; this line says in words what failed.
    std::fprintf(stderr, "%s\n", FileErrorLine(name, error).c_str());
    return error.DosNumber();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return kCannotRunExitStatus;
  }
}

}  // namespace velmora
