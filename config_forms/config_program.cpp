#include "config_program.h"

#include <stdexcept>

#include "config_file.h"
#include "field_editors.h"
#include "file_error.h"
#include "main_menu.h"
#include "message_escape.h"
#include "record_lock.h"

namespace velmora {

namespace {

constexpr std::string_view kProgramName = "velmcfg";

// Rows 24 and 25 give the reason and the choice; R or r gives true, Escape
// false, every other key a beep. The rows are cleared again either way.
bool OfferRetry(Console& console, const std::string& detail, std::string_view choice) {
  ClearRow(console, kScreenRows - 1);
  if (!detail.empty()) ShowHelp(console, kScreenRows - 1, detail.substr(0, kScreenColumns));
  ShowHelp(console, kScreenRows, choice);
  for (;;) {
    const int code = console.ReadKeyCode();
    if (code == 'R' || code == 'r' || code == 27) {
      console.SetTextAttribute(kGreyOnBlack);
      ClearRow(console, kScreenRows - 1);
      ClearRow(console, kScreenRows);
      console.Flush();
      return code != 27;
    }
    if (code == 0) {
      (void)console.ReadKeyCode();  // an extended key's scan code
    }
    Beep(console);
  }
}

}  // namespace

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
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if (code == 'N') return;
    if (code == 'Y') break;
  }
  console.Write("Yes");
  console.Flush();
  // Ctrl-C stops the program while the save waits for another program's
  // lock too, and then nothing is saved.
  ConfigFileOptions options;
  options.whileLockWaits = [&console] { console.StopIfBreakPending(); };
  options.told = [&program](const std::string& path, const std::string& what) {
    program.notices.push_back(ErrorLine(kProgramName, {EscapedForMessage(path), EscapedForMessage(what), ""}));
  };
  const std::string shownName = EscapedForMessage(program.fileName);
  for (;;) {
    try {
      const SaveResult saved =
          SaveConfig(program.fileName, program.loaded ? &*program.loaded : nullptr, program.record, options);
      program.saved = true;
      if (saved.merge) {
        const std::string merged = DescribeMerge(*saved.merge);
        program.notices.push_back(
            ErrorLine(kProgramName, {shownName, "another program changed the file while it was open here" +
                                                    (merged.empty() ? std::string() : "; " + merged),
                                    ""}));
      }
      if (!saved.notSafe.empty()) {
        program.notices.push_back(
            ErrorLine(kProgramName, {shownName, "saved, but not yet safe on disk", EscapedForMessage(saved.notSafe)}));
        program.exitStatus = kSavedNotSafeExitStatus;
      }
      return;
    } catch (const RecordLockTimeout& error) {
      const LockHolder& holder = error.holder();
      if (OfferRetry(console, holder.pid > 0 ? EscapedForMessage(error.Why()) + "." : std::string(),
                     "The file is locked by another program. R retries, Escape leaves without saving"))
        continue;
      program.notices.push_back(FileErrorLine(kProgramName, error, "nothing was saved"));
      program.exitStatus = error.ExitStatus();
      return;
    } catch (const FileError& error) {
      // A refusal leaves the file as it was: the sysop may mend the name
      // (a link made by the directory's owner) and try again.
      if (error.reason().empty() || error.DosNumber() != 5) throw;
      if (OfferRetry(console, EscapedForMessage(error.reason()),
                     "The file was not saved. R retries, Escape leaves without saving"))
        continue;
      throw;
    }
  }
}

int RunForms(Console& console, const std::string& fileName, std::vector<std::string>* notices,
             const LocaleCharacters& locale, bool* saved) {
  // A load that the game's lock keeps waiting past the bound ends the run
  // before any screen (RecordLockTimeout, status 99), as a file that cannot
  // be opened does. Ctrl-C, SIGTERM or a hang-up during the wait stops the
  // program at once. What the load finished of an earlier save is said once
  // the terminal is given back, as every notice of the run.
  std::vector<std::string> told;
  ConfigFileOptions options;
  options.whileLockWaits = [&console] { console.StopIfBreakPending(); };
  options.told = [&told](const std::string& path, const std::string& what) {
    told.push_back(ErrorLine(kProgramName, {EscapedForMessage(path), EscapedForMessage(what), ""}));
  };
  const LoadedConfig loaded = LoadOrCreateConfig(fileName, options);
  ConfigProgram program{console, loaded.record, fileName, loaded.record};
  program.notices = std::move(told);
  program.locale = locale;
  console.ClearScreen();
  MainMenu(program);
  if (notices != nullptr) notices->insert(notices->end(), program.notices.begin(), program.notices.end());
  if (saved != nullptr) *saved = program.saved;
  WipeScreen(console);
  console.Flush();
  return program.exitStatus;
}

}  // namespace velmora
