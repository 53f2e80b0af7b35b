/*
 * Carries out a parsed command line. RunsOnConsole splits the runs in two: the forms and the usage
 * text need a Console, and the others come from RunTextCommand as a SettingsRun of output, error
 * text and status. RunConfigUtility accepts both kinds and parses the arguments itself, so text
 * results can also be written on a console.
 */
#include "velmcfg_run.h"

#include <string_view>

#include "config_file.h"
#include "config_program.h"
#include "file_error.h"
#include "velmora_version.h"

namespace velmora {

namespace {

constexpr std::string_view kProgramName = "velmcfg";

void WriteUsage(Console& console) {
  std::string_view text = kUsageText;
  // Each pass writes the text before a newline and drops it with the newline. What follows the
  // last newline would not be written, so kUsageText has to end with one.
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
    console.WriteLine(std::string(text.substr(0, end)));
  console.WriteLine();
}

}  // namespace

bool RunsOnConsole(const CommandLine& line) {
  return line.action == CommandLine::Action::kForms || line.action == CommandLine::Action::kNoFileName;
}

bool WantsFullScreen(std::span<const std::string> args) {
  return ParseCommandLine(args).action == CommandLine::Action::kForms;
}

SettingsRun RunTextCommand(const CommandLine& line) {
  SettingsRun run;
  switch (line.action) {
    case CommandLine::Action::kHelp: run.out = HelpText(); return run;
    case CommandLine::Action::kVersion: run.out = "velmcfg " VELMORA_PACKAGE_VERSION "\n"; return run;
    case CommandLine::Action::kShow:
    case CommandLine::Action::kChange:
    case CommandLine::Action::kCheck: return RunSettingsCommand(line);
    // The console's actions end here as well: with no parser error to quote, they get "not a
    // settings command" and the usage status.
    case CommandLine::Action::kError:
    case CommandLine::Action::kForms:
    case CommandLine::Action::kNoFileName: break;
  }
  // The reason and where to read more, as GNU tools say it: the whole usage
  // would bury the one line that matters.
  run.err = ErrorLine(kProgramName, {"", "", line.error.empty() ? "not a settings command" : line.error}) + "\n" +
            TryHelpLine(kProgramName) + "\n";
  run.status = kUsageExitStatus;
  return run;
}

int RunConfigUtility(Console& console, std::span<const std::string> args, std::vector<std::string>* notices,
                     const LocaleCharacters& locale, bool* saved) {
  const CommandLine line = ParseCommandLine(args);
  if (line.action == CommandLine::Action::kNoFileName) {
    console.WriteLine();
    console.WriteLine("No configuration filename specified!");
    console.WriteLine();
    WriteUsage(console);
    console.Flush();
    return kUsageExitStatus;
  }
  if (line.action != CommandLine::Action::kForms) {
    const SettingsRun run = RunTextCommand(line);
    // Standard output's text comes first, then the error text, both on the one screen.
    for (const std::string& text : {run.out, run.err}) {
      std::size_t start = 0;
      // The step moves start just past the newline found and searches on from there; text without
      // a closing newline is not shown.
      for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
        console.WriteLine(text.substr(start, end - start));
    }
    console.Flush();
    return run.status;
  }
  return RunForms(console, line.fileName, notices, locale, saved);
}

}  // namespace velmora
