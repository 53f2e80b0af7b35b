// velmcfg: edits a Velmora Keep configuration file on full-screen forms, or
// shows, sets and checks its settings as text for scripts.
#include <unistd.h>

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

constexpr std::string_view kProgramName = "velmcfg";

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return velmora::ProgramMain(kProgramName, argc, argv, Run); }

namespace {

int Run(int argc, char** argv) {
  using namespace velmora;

  // A program can be started with no arguments at all, not even its name.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The terminal's character set is the console's; the rest is the program's.
  std::string charsetError;
  const std::optional<Charset> charset = TakeCharsetOption(args, charsetError);
  if (!charsetError.empty()) {
    WriteToStandardError(ErrorLine(kProgramName, {"", "", charsetError}) + "\n" + TryHelpLine(kProgramName) + "\n");
    return kCannotRunExitStatus;
  }
  const CommandLine line = ParseCommandLine(args);
  if (!RunsOnConsole(line)) {
    // A reader that closes the pipe early ends the run by SIGPIPE, as it
    // ends any Unix tool; where SIGPIPE is ignored, quietly with its status.
    const SettingsRun run = RunTextCommand(line);
    try {
      WriteAll(STDOUT_FILENO, run.out);
    } catch (const OutputError& error) {
      WriteToStandardError(run.err);
      if (error.ReaderLeft()) return kOutputClosedStatus;
      // --check ends with 1 when it has findings to list, --diff when it
      // has changes; a list that could not be written is a failure like any
      // other output.
      if (run.status != 0 && run.status != kCheckFoundExitStatus) return run.status;
      WriteToStandardError(FileErrorLine(kProgramName, error) + "\n");
      return kCannotRunExitStatus;
    }
    WriteToStandardError(run.err);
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
    const auto* failed = dynamic_cast<const FileError*>(&error);
    const std::string why = failed != nullptr ? failed->Why() : error.what();
    WriteToStandardError(ErrorLine(kProgramName, {EscapedForMessage(line.fileName),
                                                  "saved; then could not write the screen", EscapedForMessage(why)}) +
                         "\n");
    return kSavedScreenLostExitStatus;
  };
  const int status = RunProgram(
      kProgramName, options,
      [&](Console& console) { return RunConfigUtility(console, args, &notices, locale, &saved); },
      screenLostAfterSave);
  // After the terminal is given back, where the sysop can read them.
  for (const std::string& notice : notices) WriteToStandardError(notice + "\n");
  return status;
}

}  // namespace
