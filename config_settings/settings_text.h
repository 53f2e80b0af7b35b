// The settings as text, for scripts: one Name=Value line per setting, in
// record order, with texts in UTF-8 (settings_json.h has the same as JSON).
// Values are stored by the same rules as
// the setup forms (setting_rules.h), but where a form asks again, refuses or
// quietly mends, the text form reports an error.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "file_error.h"
#include "setting_rules.h"

namespace velmora {

// One Name=Value line and where it came from ("--set", "NODE.TXT line 3",
// the file name escaped for messages), and whether a --set gave it.
struct SettingLine {
  std::string where;
  std::string text;
  bool fromSet = false;
};

// A line read as a setting: the name and the value without the blanks and
// tabs around either. A value that starts with a double quote ends at the
// next one that no backslash escapes, and inside it \" is " and \\ is \;
// any other value is taken as it stands, backslashes and all:
//   ` BbsName = The Keep `   gives BbsName and "The Keep"
//   `BbsName=" A \"B\" "`    gives BbsName and ` A "B" `
//   `DropFilePath=C:\BBS\`   gives DropFilePath and `C:\BBS\`
struct NameAndValue {
  std::string name;
  std::string value;
};
// "" when the line reads, otherwise what is wrong with it.
std::string ReadSettingLine(std::string_view text, NameAndValue& setting);
// The value as a line writes it so that ReadSettingLine gives it back: in
// double quotes when it starts or ends with a blank or starts with a quote.
std::string QuotedValue(std::string_view value);

// The value as --show writes it: texts as stored, code page 437 shown as
// UTF-8; flags true or false; numbers in decimal as the game reads them; the
// port as COM1 to COM8 or ERROR; the address as the panel shows it ($03F8).
std::string ShownValue(const ConfigRecord& record, const SettingRule& rule);
// Every setting, "Name=Value\n" each, in record order; the reserved block is
// not shown. Values are quoted as QuotedValue quotes them.
std::string ShowSettings(const ConfigRecord& record);

// Splits a settings file into its lines: a UTF-8 byte order mark at its start
// and a CR before each line end go, blank lines and lines whose first
// non-blank is "#" are skipped. A line longer than
// kMaxSettingLine or holding a NUL byte is a problem, added to errors.
// `source` names the file in messages, escaped.
inline constexpr std::size_t kMaxSettingLine = 4096;
std::vector<SettingLine> SplitSettingLines(std::string_view text, std::string_view source,
                                           std::vector<Problem>& errors);

// The settings of one source, as lines, with the file they were shown from
// when the source said so (the "File" member of a JSON object).
struct SettingsBlock {
  std::optional<std::string> file;
  std::vector<SettingLine> lines;
};
// A settings file of either kind, known by its first non-blank character:
// "{" starts --show --json output, one object or JSON Lines of several,
// each made one block of Name=Value lines; anything else is Name=Value
// lines (SplitSettingLines), one block without a file, or, as --show writes
// several files, a block per "# FILE" line right above a LineNumber line
// when there are two such headings or more. What cannot be read is added
// to errors, and so is a "# NAME" line taken as no heading where namesAFile
// says that NAME is one of several files that the settings go to.
// A setting given twice in one block is an error too, naming both places.
using NamesAFile = std::function<bool(std::string_view name)>;
std::vector<SettingsBlock> SplitSettings(std::string_view text, std::string_view source,
                                         std::vector<Problem>& errors, const NamesAFile& namesAFile = nullptr);

// The refusal of a setting given twice in one settings file, from the places
// of the two lines ("NODE.TXT line 1", "NODE.TXT line 4"; the same one for
// a JSON line that gives a member twice); the name escaped already.
Problem GivenTwice(std::string_view name, const std::string& first, const std::string& second);

struct ApplyOutcome {
  // In the order of the lines: each names where the line is, the setting
  // and its value ("cannot set IrqNumber=9"), and what it takes.
  std::vector<Problem> errors;
  std::vector<std::string> notes;  // worth saying, but no error; escaped
  bool changed = false;            // some byte of the record differs
};

// Changes the record by the lines, all of them or none: on any error the
// record stays as it was. The last line for a setting counts, and a --set
// line wins over every other. The settings of the other lines are taken
// first, then those of the --set lines, each in record order, whatever the
// order of the lines: so the port sets the address and IRQ, the address then
// the IRQ, and an IRQ given as well wins; and a --set decides what its
// setting sets with it (a --set ComPortIndex=COM3 the address and IRQ of
// COM3) whatever a settings file says about those, with a note that names
// both values where they differ. A value equal to what ShownValue gives for
// the bytes at that point is no edit and leaves them alone, odd values
// included, unless it is a --set whose setting sets others that a settings
// file gave.
ApplyOutcome ApplySettings(ConfigRecord& record, std::span<const SettingLine> lines);

// One line per value that the utility would never write: "Name=value: why".
std::vector<std::string> CheckSettings(const ConfigRecord& record);

// One line per setting that differs, in record order: "Name: old -> new",
// with the values as --show writes them.
std::vector<std::string> DiffSettings(const ConfigRecord& before, const ConfigRecord& after);

}  // namespace velmora
