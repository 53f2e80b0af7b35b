// The lists that the code knows, held to the documents that a sysop reads:
// velmlist's export formats, velmcfg's settings and both programs' exit
// statuses, each against its manual page (and the formats against the
// README's opening), so that a format, a setting or a status added to the
// code fails here until the documents name it, and a document that names a
// status the code never gives fails too. Each check is also run on a copy of
// its document with one entry taken out or planted, and must report it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "config_file.h"
#include "console.h"
#include "export_run.h"
#include "file_error.h"
#include "run_program.h"
#include "setting_rules.h"
#include "settings_command.h"
#include "velmlist_options.h"

namespace velmora {
namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path << " cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The lines of a manual page's section, from its .SH line to the next one.
std::vector<std::string> Section(std::string_view page, std::string_view name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.starts_with(".SH ")) {
      std::string_view title = std::string_view(line).substr(4);
      if (title.size() >= 2 && title.front() == '"' && title.back() == '"') title = title.substr(1, title.size() - 2);
      inside = title == name;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// The tags of a section's .TP entries, as written on the line after .TP
// with the font request taken off: ".B 99" gives "99", ".BR \-\-csv" gives
// "\-\-csv". An entry whose tag is in italics (".I other") gives "".
std::vector<std::string> Tags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    const std::string& tag = section[i + 1];
    if (tag.starts_with(".B ") || tag.starts_with(".BR ") || tag.starts_with(".BI ")) {
      std::string word = tag.substr(tag.find(' ') + 1);
      tags.push_back(word.substr(0, word.find(' ')));
    } else {
      tags.emplace_back();
    }
  }
  return tags;
}

// The text of the entry whose tag line is ".I other".
std::string OtherEntry(const std::vector<std::string>& section) {
  std::string text;
  bool inside = false;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i] == ".TP") inside = i + 1 < section.size() && section[i + 1] == ".I other";
    else if (section[i].starts_with(".SH") || section[i] == ".PP") inside = false;
    else if (inside) text += section[i] + '\n';
  }
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// True when text holds number as a word of its own followed by a blank and a
// lower-case word, as in "2 file not found" (a roff line may break between).
bool NamesNumber(std::string_view text, int number) {
  const std::string digits = std::to_string(number);
  for (std::size_t at = text.find(digits); at != std::string_view::npos; at = text.find(digits, at + 1)) {
    const std::size_t end = at + digits.size();
    if (at > 0 && IsDigit(text[at - 1])) continue;
    if (end + 1 < text.size() && (text[end] == ' ' || text[end] == '\n') && IsLower(text[end + 1])) return true;
  }
  return false;
}

// The numbers that follow any of the leads in text: "status 99" with the
// lead "status ".
std::set<int> NumbersAfter(std::string_view text, std::initializer_list<std::string_view> leads) {
  std::set<int> numbers;
  for (const std::string_view lead : leads) {
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
      std::size_t end = at + lead.size();
      int number = 0;
      bool any = false;
      while (end < text.size() && IsDigit(text[end])) {
        number = number * 10 + (text[end++] - '0');
        any = true;
      }
      if (any) numbers.insert(number);
    }
  }
  return numbers;
}

// Every DOS number that a failed file operation can end a program with.
std::set<int> DosNumbers() {
  std::set<int> numbers{kDosShortRead, kDosShortWrite};
  for (int errnoValue = 1; errnoValue < 256; ++errnoValue) numbers.insert(DosErrorNumber(errnoValue));
  return numbers;
}

struct Program {
  std::string_view name;
  std::string page;          // the manual page, relative to the source tree
  std::set<int> statuses;    // what the program itself ends with
};

std::vector<Program> Programs() {
  std::set<int> velmcfg{0,
                        kCheckFoundExitStatus,
                        kDiffFoundExitStatus,
                        DosErrorNumber(ENOENT),  // a settings option's missing file
                        DosErrorNumber(EACCES),  // a refused link
                        kSavedNotSafeExitStatus,
                        kSavedScreenLostExitStatus,
                        kUsageExitStatus,
                        kCannotRunExitStatus,
                        kOutputClosedStatus,
                        kBreakExitStatus};
  for (const int status : NumbersAfter(HelpText(), {"status ", "ends with "})) velmcfg.insert(status);
  std::set<int> velmlist{0,
                         DosErrorNumber(EACCES),  // a refused link
                         kCannotRunExitStatus,
                         kDosShortRead,
                         kOutputClosedStatus,
                         kBreakExitStatus};
  const std::string usage = VelmlistUsage();
  const std::size_t said = usage.find("Exit status:");
  EXPECT_NE(said, std::string::npos) << "velmlist's usage text says no exit status";
  if (said != std::string::npos) {
    for (const int status : NumbersAfter(usage.substr(said), {" "})) velmlist.insert(status);
  }
  return {{"velmcfg", "man/velmcfg.1", velmcfg}, {"velmlist", "man/velmlist.1", velmlist}};
}

// What a manual page's EXIT STATUS gets wrong about a program's statuses:
// one the program ends with that has no entry, a DOS number that the entry
// "other" does not name, and an entry for a status that nothing gives.
std::vector<std::string> StatusFaults(const Program& program, std::string_view page) {
  std::vector<std::string> faults;
  const std::vector<std::string> section = Section(page, "EXIT STATUS");
  if (section.empty()) return {"no EXIT STATUS section"};
  std::set<std::string> tags;
  for (const std::string& tag : Tags(section)) tags.insert(tag);
  for (const int status : program.statuses) {
    if (!tags.contains(std::to_string(status))) faults.push_back("no entry for status " + std::to_string(status));
  }
  const std::set<int> dos = DosNumbers();
  const std::string other = OtherEntry(section);
  for (const int number : dos) {
    if (!NamesNumber(other, number) && !tags.contains(std::to_string(number))) {
      faults.push_back("the entry \"other\" does not name DOS number " + std::to_string(number));
    }
  }
  for (const std::string& tag : tags) {
    if (tag.empty()) continue;
    const bool number = std::all_of(tag.begin(), tag.end(), IsDigit);
    if (!number || (!program.statuses.contains(std::stoi(tag)) && !dos.contains(std::stoi(tag)))) {
      faults.push_back("an entry for status " + tag + ", which " + std::string(program.name) + " never gives");
    }
  }
  return faults;
}

// What velmlist's manual page and the README's opening (the text before its
// first "## " heading) leave out of the export formats.
std::vector<std::string> FormatFaults(std::string_view page, std::string_view readme) {
  std::vector<std::string> faults;
  const std::string synopsis = Joined(Section(page, "SYNOPSIS"));
  const std::string description = Joined(Section(page, "DESCRIPTION"));
  const std::vector<std::string> options = Tags(Section(page, "OPTIONS"));
  const std::string_view opening = readme.substr(0, readme.find("\n## "));
  for (const ExportFormat& format : ExportFormats()) {
    const std::string roff = "\\-\\-" + std::string(format.name);
    const std::string markdown = "`--" + std::string(format.name) + "`";
    const auto word = [&](const std::string& text) {
      for (std::size_t at = text.find(roff); at != std::string::npos; at = text.find(roff, at + 1)) {
        const std::size_t end = at + roff.size();
        if (end == text.size() || !(IsLower(text[end]) || IsDigit(text[end]) || text[end] == '-')) return true;
      }
      return false;
    };
    if (!word(synopsis)) faults.push_back("velmlist(1)'s SYNOPSIS lacks --" + std::string(format.name));
    if (!word(description)) faults.push_back("velmlist(1)'s DESCRIPTION lacks --" + std::string(format.name));
    if (std::find(options.begin(), options.end(), roff) == options.end()) {
      faults.push_back("velmlist(1)'s OPTIONS has no entry for --" + std::string(format.name));
    }
    if (opening.find(markdown) == std::string_view::npos) {
      faults.push_back("the README's opening does not name " + markdown);
    }
  }
  return faults;
}

// What velmcfg's manual page gets wrong about the settings: its SETTINGS
// entries must be the settings, every one, in record order.
std::vector<std::string> SettingFaults(std::string_view page) {
  std::vector<std::string> names;
  for (const SettingRule* rule : SettingRules()) names.emplace_back(rule->name);
  const std::vector<std::string> tags = Tags(Section(page, "SETTINGS"));
  if (tags == names) return {};
  std::string said = "velmcfg(1)'s SETTINGS entries are";
  for (const std::string& tag : tags) said += " " + tag;
  said += "; the settings are";
  for (const std::string& name : names) said += " " + name;
  return {said};
}

std::string Listed(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// text with the first line equal to line taken out.
std::string Without(std::string text, const std::string& line) {
  const std::size_t at = text.find("\n" + line + "\n");
  EXPECT_NE(at, std::string::npos) << "no line " << line;
  if (at != std::string::npos) text.erase(at + 1, line.size() + 1);
  return text;
}

// text with lines put in right after the first line equal to after.
std::string With(std::string text, const std::string& after, const std::string& lines) {
  const std::size_t at = text.find("\n" + after + "\n");
  EXPECT_NE(at, std::string::npos) << "no line " << after;
  if (at != std::string::npos) text.insert(at + after.size() + 2, lines);
  return text;
}

TEST(DocumentLists, EachManualPageNamesEveryExitStatusAndNoOther) {
  for (const Program& program : Programs()) {
    const std::vector<std::string> faults = StatusFaults(program, SourceFile(program.page));
    EXPECT_TRUE(faults.empty()) << program.page << ":" << Listed(faults);
  }
}

TEST(DocumentLists, TheStatusCheckReportsAMissingEntryAStrayOneAndAMissingDosNumber) {
  for (const Program& program : Programs()) {
    const std::string page = SourceFile(program.page);
    EXPECT_FALSE(StatusFaults(program, Without(page, ".B 255")).empty()) << program.page << " without 255";
    EXPECT_FALSE(StatusFaults(program, With(page, ".SH EXIT STATUS", ".TP\n.B 42\nA status nobody gives.\n")).empty())
        << program.page << " with 42";
    std::string withoutWriteFault = page;
    const std::size_t at = withoutWriteFault.find("29 write fault");
    ASSERT_NE(at, std::string::npos) << program.page << " names no DOS number 29";
    withoutWriteFault.erase(at, 3);
    EXPECT_FALSE(StatusFaults(program, withoutWriteFault).empty()) << program.page << " without DOS number 29";
  }
}

TEST(DocumentLists, VelmlistsPageAndTheReadmeNameEveryExportFormat) {
  const std::vector<std::string> faults = FormatFaults(SourceFile("man/velmlist.1"), SourceFile("README.md"));
  EXPECT_TRUE(faults.empty()) << Listed(faults);
}

TEST(DocumentLists, TheFormatCheckReportsAFormatLeftOut) {
  const std::string page = SourceFile("man/velmlist.1");
  const std::string readme = SourceFile("README.md");
  EXPECT_FALSE(FormatFaults(Without(page, ".B \\-\\-html"), readme).empty()) << "velmlist(1) without --html in OPTIONS";
  std::string opening = readme;
  const std::size_t at = opening.find("`--bulletin`");
  ASSERT_NE(at, std::string::npos);
  opening.replace(at, 12, "a bulletin");
  EXPECT_FALSE(FormatFaults(page, opening).empty()) << "the README's opening without --bulletin";
}

TEST(DocumentLists, VelmcfgsPageListsEverySettingInRecordOrder) {
  const std::vector<std::string> faults = SettingFaults(SourceFile("man/velmcfg.1"));
  EXPECT_TRUE(faults.empty()) << Listed(faults);
}

TEST(DocumentLists, TheSettingCheckReportsASettingLeftOutOrMisplaced) {
  const std::string page = SourceFile("man/velmcfg.1");
  EXPECT_FALSE(SettingFaults(Without(page, ".B MaxMakeUps")).empty()) << "velmcfg(1) without MaxMakeUps";
  EXPECT_FALSE(SettingFaults(With(page, ".SH SETTINGS", ".TP\n.B MaxMakeUps\nAgain.\n")).empty())
      << "velmcfg(1) with MaxMakeUps first";
}

// The anchor that a Markdown heading gets: "## Checks beyond `make test`"
// is #checks-beyond-make-test.
std::string Anchor(std::string_view heading) {
  std::string anchor;
  for (const char c : heading.substr(heading.find(' ') + 1)) {
    if (c >= 'A' && c <= 'Z') anchor += static_cast<char>(c - 'A' + 'a');
    else if (IsLower(c) || IsDigit(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80) anchor += c;
    else if (c == ' ') anchor += '-';
  }
  return anchor;
}

// What a guide's links get wrong: a link to no heading of the file, or a
// "## " heading that its table of contents does not link to.
std::vector<std::string> ContentsFaults(std::string_view guide) {
  std::set<std::string> anchors, linked, contents;
  std::vector<std::string> sections;
  bool fenced = false, inContents = false;
  for (const std::string& line : Lines(guide)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced) continue;
    if (line.starts_with("## ")) inContents = line == "## Contents";
    if (line.starts_with("## ") || line.starts_with("### ")) anchors.insert(Anchor(line));
    if (line.starts_with("## ") && !inContents) sections.push_back(Anchor(line));
    for (std::size_t at = line.find("](#"); at != std::string::npos; at = line.find("](#", at + 1)) {
      const std::string link = line.substr(at + 3, line.find(')', at) - at - 3);
      linked.insert(link);
      if (inContents) contents.insert(link);
    }
  }
  std::vector<std::string> faults;
  if (contents.empty()) faults.push_back("no \"## Contents\" section with links");
  for (const std::string& link : linked) {
    if (!anchors.contains(link)) faults.push_back("a link to #" + link + ", which no heading has");
  }
  for (const std::string& section : sections) {
    if (!contents.contains(section)) faults.push_back("the section #" + section + " is not in the contents");
  }
  return faults;
}

TEST(DocumentLists, TheGuidesContentsLinkToTheirSections) {
  for (const std::string path : {"README.md", "docs/DEVELOPING.md"}) {
    const std::vector<std::string> faults = ContentsFaults(SourceFile(path));
    EXPECT_TRUE(faults.empty()) << path << ":" << Listed(faults);
  }
  const std::string guide = "# Guide\n\n## Contents\n\n- [Start](#start)\n\n## Start\n\n### The `two` tools\n\n"
                            "See [the tools](#the-two-tools).\n";
  EXPECT_TRUE(ContentsFaults(guide).empty()) << Listed(ContentsFaults(guide));
  EXPECT_FALSE(ContentsFaults(guide + "\n## Left out\n").empty()) << "a section not in the contents";
  EXPECT_FALSE(ContentsFaults(guide + "\nSee [gone](#gone).\n").empty()) << "a link to no heading";
  EXPECT_FALSE(ContentsFaults("## Start\n").empty()) << "no contents";
}

// A sysop reads how to run the tools from a BBS near the top, before any
// reference: the README keeps its opening, contents, quick start and the two
// tools short, and leaves the rest to the manual pages.
TEST(DocumentLists, TheReadmeReachesRunningFromABbsWithinItsFirst200Lines) {
  const std::vector<std::string> lines = Lines(SourceFile("README.md"));
  const auto at = std::find(lines.begin(), lines.end(), "## Running from a BBS");
  ASSERT_NE(at, lines.end()) << "the README has no section \"## Running from a BBS\"";
  EXPECT_LT(at - lines.begin() + 1, 200) << "the README reaches \"Running from a BBS\" only at line "
                                          << at - lines.begin() + 1;
}

}  // namespace
}  // namespace velmora
