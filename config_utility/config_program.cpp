/*
 * Takes a run from its arguments to an exit status. A missing file name or a text command writes
 * its lines and returns early; otherwise the file is loaded into one ConfigProgram, which the menu
 * and AskSave share by reference. Notices collect there and reach the caller after the menu
 * returns.
 */
#include "config_program.h"

#include "config_file.h"
#include "main_menu.h"
#include "settings_command.h"

namespace velmora {

namespace {

void WriteUsage(Console& console) {
  std::string_view text = kUsageText;
  // Each pass writes up to the next newline and cuts that line off, so the text must end in a
  // newline for its last line to appear.
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
    console.WriteLine(std::string(text.substr(0, end)));
  console.WriteLine();
}

}  // namespace

bool RunsOnConsole(const CommandLine& line) {
  return line.action == CommandLine::Action::kForms || line.action == CommandLine::Action::kNoFileName;
}

// Narrower than RunsOnConsole: a missing file name gives true there but false here.
bool WantsFullScreen(std::span<const std::string> args) {
  return ParseCommandLine(args).action == CommandLine::Action::kForms;
}

void WipeScreen(Console& console) {
  console.MoveCursor(1, 1);
  for (int i = 0; i < kScreenRows + 1; ++i) console.DeleteLine();
}

void AskSave(ConfigProgram& program) {
  Console& console = program.console;
  console.MoveCursor(1, kScreenRows);
  console.SetTextAttribute(kWhiteOnBlack);
  console.Write("Save changes? [Y,n]: ");
  console.SetTextAttribute(kGreyOnBlack);
  for (;;) {
    int code = console.ReadKeyCode();
    if (code == 13) code = 'Y';
    // Folds to upper case by subtracting 32: 'n' (110) becomes 'N' (78).
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if (code == 'N') return;
    if (code == 'Y') break;
  }
  console.Write("Yes");
  // Shows the answer before the save, which may wait on a lock.
  console.Flush();
  if (!program.loaded.place) {
    SaveConfig(program.fileName, program.record);
    return;
  }
  // Ctrl-C stops the program while the save waits for another program's
  // lock too, and then nothing is saved.
  SaveOptions options;
  options.whileLockWaits = [&console] { console.StopIfBreakPending(); };
  const SaveResult saved = SaveConfig(program.loaded, program.record, options);
  if (saved.merge) {
    const std::string merged = DescribeMerge(*saved.merge);
    program.notices.push_back(program.fileName + ": another program changed the file while it was open here" +
                              (merged.empty() ? std::string() : "; " + merged));
  }
}

int RunConfigUtility(Console& console, std::span<const std::string> args, std::vector<std::string>* notices,
                     const LocaleCharacters& locale) {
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
    for (const std::string& text : {run.out, run.err}) {
      std::size_t start = 0;
      // "a\nb\n" writes "a" from 0 to 1, then "b" from 2 to 3; an empty text writes nothing.
      for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
        console.WriteLine(text.substr(start, end - start));
    }
    console.Flush();
    return run.status;
  }

  LoadedConfig loaded = LoadOrCreateConfig(line.fileName);
  // Braced initializers run left to right, so the record is copied before loaded is moved from.
  ConfigProgram program{console, loaded.record, line.fileName, std::move(loaded)};
  program.locale = locale;
  console.ClearScreen();
  MainMenu(program);
  // An exception from the menu or the save skips this copy and the wipe below.
  if (notices != nullptr) notices->insert(notices->end(), program.notices.begin(), program.notices.end());
  WipeScreen(console);
  console.Flush();
  return 0;
}

}  // namespace velmora
