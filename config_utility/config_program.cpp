#include "config_program.h"

#include "config_file.h"
#include "main_menu.h"
#include "velmora_version.h"

namespace velmora {

namespace {

void WriteUsage(Console& console) {
  console.WriteLine("Usage:   VELMCFG <configuration filename>");
  console.WriteLine();
  console.WriteLine("Example: VELMCFG VELMORA.CFG");
  console.WriteLine();
}

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::vector<std::string> CommandLineWords(std::span<const std::string> args) {
  std::vector<std::string> words;
  std::string word;
  auto endWord = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (const std::string& arg : args) {
    for (const char c : arg) {
      if (IsSeparator(c)) {
        endWord();
      } else {
        word.push_back(c);
      }
    }
    endWord();
  }
  return words;
}

bool WantsFullScreen(std::span<const std::string> args) {
  const std::vector<std::string> words = CommandLineWords(args);
  return !words.empty() && words[0] != "--help" && words[0] != "--version";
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
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if (code == 'N') return;
    if (code == 'Y') break;
  }
  console.Write("Yes");
  console.Flush();
  if (!program.loaded.place) {
    SaveConfig(program.fileName, program.record);
    return;
  }
  const SaveResult saved = SaveConfig(program.loaded, program.record);
  if (saved.merge) {
    const std::string merged = DescribeMerge(*saved.merge);
    program.notices.push_back(program.fileName + ": another program changed the file while it was open here" +
                              (merged.empty() ? std::string() : "; " + merged));
  }
}

int RunConfigUtility(Console& console, std::span<const std::string> args, std::vector<std::string>* notices) {
  const std::vector<std::string> words = CommandLineWords(args);
  if (words.empty()) {
    console.WriteLine();
    console.WriteLine("No configuration filename specified!");
    console.WriteLine();
    WriteUsage(console);
    console.Flush();
    return kUsageExitStatus;
  }
  // Asked for by name, help and version are answers, not failures, and must
  // not create a configuration file called "--help".
  if (words[0] == "--help") {
    WriteUsage(console);
    console.Flush();
    return 0;
  }
  if (words[0] == "--version") {
    console.WriteLine("VELMCFG " VELMORA_VERSION);
    console.Flush();
    return 0;
  }

  LoadedConfig loaded = LoadOrCreateConfig(words[0]);
  ConfigProgram program{console, loaded.record, words[0], std::move(loaded)};
  console.ClearScreen();
  MainMenu(program);
  if (notices != nullptr) notices->insert(notices->end(), program.notices.begin(), program.notices.end());
  WipeScreen(console);
  console.Flush();
  return 0;
}

}  // namespace velmora
