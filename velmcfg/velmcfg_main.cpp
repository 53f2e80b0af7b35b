// velmcfg: edits a Velmora Keep configuration file on full-screen forms, or
// shows, sets and checks its settings as text for scripts.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "config_file.h"
#include "velmcfg_run.h"
#include "file_error.h"
#include "message_escape.h"
#include "run_program.h"
#include "settings_command.h"

namespace {

// Every line of a message through the one escaping of echoed text; what is
// escaped already stays as it is.
std::string EscapedLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out += velmora::EscapedForMessage(std::string_view(text).substr(start, end - start)) + "\n";
  return out + velmora::EscapedForMessage(std::string_view(text).substr(start));
}

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  velmora::OpenClosedStandardStreams();
  // A save past a file-size limit must fail as a short write and leave the
  // old file in place, not kill the program half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // A new file is gone by now, and a save in place leaves the old record
    // or, past its side file, a save that the next run finishes.
    velmora::WriteAll(STDERR_FILENO, velmora::OutOfMemoryLine("velmcfg") + "\n");
    return velmora::kDosInsufficientMemory;
  }
}

namespace {

int Run(int argc, char** argv) {
  using namespace velmora;

  // A program can be started with no arguments at all, not even its name.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The terminal's character set is the console's; the rest is the program's.
  std::string charsetError;
  const std::optional<Charset> charset = TakeCharsetOption(args, charsetError);
  if (!charsetError.empty()) {
    WriteAll(STDERR_FILENO, "velmcfg: " + charsetError + "\n");
    return kCannotRunExitStatus;
  }
  const CommandLine line = ParseCommandLine(args);
  if (!RunsOnConsole(line)) {
    // A reader that closes the pipe early ends the run by SIGPIPE, as it
    // ends any Unix tool; where SIGPIPE is ignored, quietly with its status.
    const SettingsRun run = RunTextCommand(line);
    const int error = WriteAll(STDOUT_FILENO, run.out);
    WriteAll(STDERR_FILENO, EscapedLines(run.err));
    if (error == EPIPE) return kOutputClosedStatus;
    // --check ends with 1 when it has findings to list, --diff when it has
    // changes; a list that could not be written is a failure like any other
    // output.
    if (error != 0 && (run.status == 0 || run.status == kCheckFoundExitStatus)) {
      WriteAll(STDERR_FILENO, OutputErrorLine("velmcfg", error) + "\n");
      return kCannotRunExitStatus;
    }
    return run.status;
  }
  SystemConsoleOptions options = ConsoleOptionsFromEnvironment(line.action == CommandLine::Action::kForms);
  options.charset = charset;
  // Into a file or pipe the forms go as pages of text, one per step.
  options.screensAsText = true;
  std::vector<std::string> notices;
  const LocaleCharacters locale{IsUtf8Codeset(options.codeset), options.oneByteCharacters};
  bool saved = false;
  // The record is in the file by then: the run must not end as one that
  // wrote nothing.
  const auto screenLostAfterSave = [&](const std::exception& error) -> std::optional<int> {
    if (!saved) return std::nullopt;
    std::fprintf(stderr, "velmcfg: %s: saved; then could not write the screen: %s\n",
                 EscapedForMessage(line.fileName).c_str(), EscapedForMessage(error.what()).c_str());
    return kSavedScreenLostExitStatus;
  };
  const int status = RunProgram(
      "velmcfg", options,
      [&](Console& console) { return RunConfigUtility(console, args, &notices, locale, &saved); },
      screenLostAfterSave);
  // After the terminal is given back, where the sysop can read them.
  for (const std::string& notice : notices)
    std::fprintf(stderr, "velmcfg: %s\n", EscapedForMessage(notice).c_str());
  return status;
}

}  // namespace
