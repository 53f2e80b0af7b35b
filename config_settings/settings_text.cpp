#include "settings_text.h"

#include <algorithm>
#include <optional>

#include "ascii_case.h"
#include "cp437.h"
#include "dos_text.h"
#include "message_escape.h"
#include "settings_json.h"
#include "utf8.h"

namespace velmora {
namespace {

std::string ToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += Cp437Utf8(static_cast<uint8_t>(c));
  return out;
}

// A value or a line as a message echoes it: escaped and cut.
std::string Echoed(std::string_view text) { return EscapedForMessage(text, kValueShownInMessage); }

enum class TextProblem { kNone, kNotUtf8, kNoCp437, kControlPicture };

// The glyph that the screen shows for a control code: a value can hold it
// only because --show prints control codes that way, and no editor types one.
bool IsControlPicture(char32_t codePoint) {
  for (int code = 1; code < 32; ++code)
    if (Cp437ToUnicode(static_cast<uint8_t>(code)) == codePoint) return true;
  return Cp437ToUnicode(127) == codePoint;
}

// UTF-8 to code page 437 bytes.
TextProblem ToCp437(std::string_view utf8, std::string& cp437) {
  cp437.clear();
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto cp = NextCodePoint(utf8, at);
    if (!cp) return TextProblem::kNotUtf8;
    // DEL is a control code like those below 32, not the glyph that code
    // page 437 shows for byte 127: --show writes that byte as its glyph, which
    // is refused above, so taking DEL would let in what --show cannot give back.
    const int code = *cp == 0x7F ? -1 : UnicodeToCp437(*cp);
    if (code < 0) return IsControlPicture(*cp) ? TextProblem::kControlPicture : TextProblem::kNoCp437;
    cp437.push_back(static_cast<char>(code));
  }
  return TextProblem::kNone;
}

// A whole number in decimal, with an optional minus; nothing when the text
// is none. Numbers beyond every range come back clamped, to be refused.
std::optional<int64_t> WholeNumber(std::string_view text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    if (value < 1'000'000'000'000) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

std::optional<bool> FlagValue(std::string_view text) {
  if (SameIgnoringAsciiCase(text, "true")) return true;
  if (SameIgnoringAsciiCase(text, "false")) return false;
  return std::nullopt;
}

// A value equal to what is shown for the bytes is no edit. Flags and port
// names are words, so their letter case does not count.
bool IsShownValue(const ConfigRecord& record, const SettingRule& rule, std::string_view value) {
  const std::string shown = ShownValue(record, rule);
  if (rule.kind == SettingKind::kFlag || rule.kind == SettingKind::kPortName) return SameIgnoringAsciiCase(shown, value);
  return shown == value;
}

// The text without the blanks and tabs around it.
std::string TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::string SettingNames() {
  std::string names;
  for (const SettingRule* rule : SettingRules()) names += (names.empty() ? "" : ", ") + std::string(rule->name);
  return names;
}

// Stores one value; "" when it was stored, otherwise what is wrong with it.
std::string Store(ConfigRecord& record, const SettingRule& rule, std::string_view value) {
  RuleFault fault = RuleFault::kNone;
  switch (rule.kind) {
    case SettingKind::kText:
    case SettingKind::kPortAddress: {
      std::string cp437;
      switch (ToCp437(value, cp437)) {
        case TextProblem::kNotUtf8: return "is not valid UTF-8";
        case TextProblem::kNoCp437: return "holds a character that code page 437 does not have";
        case TextProblem::kControlPicture: return "holds the picture of a control code, which the editor does not type";
        case TextProblem::kNone: break;
      }
      fault = rule.kind == SettingKind::kText ? StoreText(record, rule, cp437) : StorePortAddress(record, cp437);
      break;
    }
    case SettingKind::kLineNumber:
    case SettingKind::kNumber: {
      const auto number = WholeNumber(value);
      fault = value.empty() ? RuleFault::kEmpty
              : number      ? StoreNumber(record, rule, *number)
                            : RuleFault::kNotANumber;
      break;
    }
    case SettingKind::kFlag: {
      const auto flag = FlagValue(value);
      fault = value.empty() ? RuleFault::kEmpty : flag ? StoreFlagSetting(record, rule, *flag) : RuleFault::kNotAFlag;
      break;
    }
    case SettingKind::kPortName: {
      const auto index = PortIndexNamed(value);
      fault = value.empty() ? RuleFault::kEmpty : index ? StorePortIndex(record, *index) : RuleFault::kUnknownPort;
      break;
    }
    case SettingKind::kReserved: break;  // no setting: the rules never offer it
  }
  return fault == RuleFault::kNone ? "" : std::string(FaultText(fault));
}

// "cannot set Name=value" for a line of that setting.
std::string CannotSet(std::string_view name, std::string_view value) {
  return "cannot set " + std::string(name) + "=" + Echoed(value);
}

Problem Rejection(const SettingLine& line, const SettingRule& rule, std::string_view value, std::string_view problem) {
  return {line.where, CannotSet(rule.name, value),
          "the value " + std::string(problem) + "; " + std::string(rule.name) + " takes " + AcceptedValues(rule)};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a quoted setting, from just behind its opening quote; ""
// when it reads, otherwise what is wrong.
std::string Unquoted(std::string_view text, std::string& value) {
  value.clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      if (text.find_first_not_of(" \t", at + 1) != std::string_view::npos)
        return "after the closing \" comes more than blanks";
      return "";
    }
    if (c == '\\') {
      if (at + 1 == text.size() || (text[at + 1] != '"' && text[at + 1] != '\\'))
        return "in double quotes a backslash goes only before a double quote or another backslash; an unquoted "
               "value takes backslashes as they are";
      ++at;
    }
    value.push_back(text[at]);
  }
  return "the value has no closing \"";
}

// One line of a settings file as it stands, numbered from 1: a UTF-8 byte
// order mark at the file's start and a CR before the line end are gone.
struct RawLine {
  std::size_t number;
  std::string_view text;
};

std::vector<RawLine> RawLines(std::string_view text) {
  // Editors on other systems may start a UTF-8 file with a byte order mark;
  // it is no part of the first setting's name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<RawLine> lines;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number, line});
  }
  return lines;
}

std::string Where(std::string_view source, std::size_t number) {
  return std::string(source) + " line " + std::to_string(number);
}

// The line as a setting line; nothing for a blank or comment line, or for
// one that cannot be a setting, which is added to errors.
std::optional<SettingLine> CheckedLine(const RawLine& raw, std::string_view source, std::vector<Problem>& errors) {
  const std::string where = Where(source, raw.number);
  if (raw.text.size() > kMaxSettingLine) {
    errors.push_back({where, "cannot read the line",
                      "it is " + std::to_string(raw.text.size()) + " bytes long; a setting line takes at most " +
                          std::to_string(kMaxSettingLine)});
    return std::nullopt;
  }
  if (raw.text.find('\0') != std::string_view::npos) {
    errors.push_back({where, "cannot read " + Echoed(raw.text), "the line holds a NUL byte"});
    return std::nullopt;
  }
  const std::string trimmed = TrimBlanks(raw.text);
  if (trimmed.empty() || trimmed[0] == '#') return std::nullopt;
  return SettingLine{where, std::string(raw.text)};
}

// The --show of several files: each block starts with a "# FILE" line right
// above its first setting, LineNumber. Two such headings or more make the
// text one block per file; otherwise it is one block for every file.
std::vector<SettingsBlock> SplitTextSettings(std::string_view text, std::string_view source,
                                             std::vector<Problem>& errors, const NamesAFile& namesAFile) {
  const std::vector<RawLine> raw = RawLines(text);
  const auto isHeading = [&](std::size_t i) {
    return raw[i].text.starts_with("# ") && i + 1 < raw.size() && raw[i + 1].text.starts_with("LineNumber=");
  };
  std::size_t headings = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) if (isHeading(i)) ++headings;
  std::vector<SettingsBlock> blocks;
  if (headings < 2) blocks.emplace_back();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (headings >= 2 && isHeading(i)) {
      blocks.push_back({std::string(raw[i].text.substr(2)), {}});
      continue;
    }
    // Read as a comment, a file's heading would give its block to another
    // file, or to every file.
    if (namesAFile && raw[i].text.starts_with("# ") && namesAFile(raw[i].text.substr(2)))
      errors.push_back({Where(source, raw[i].number), "cannot take " + Echoed(raw[i].text) + " as a file's heading",
                        "it names one of the files, but no LineNumber line follows it, so it starts no block of "
                        "its own; --show writes each file's block as \"# FILE\" right above LineNumber="});
    std::optional<SettingLine> line = CheckedLine(raw[i], source, errors);
    if (!line) continue;
    if (blocks.empty())
      errors.push_back({line->where, "cannot set " + Echoed(line->text),
                        "it stands before the first \"# FILE\" heading of the files' blocks"});
    else
      blocks.back().lines.push_back(std::move(*line));
  }
  return blocks;
}

// A value as a difference shows it: an empty one as "".
std::string DiffValue(std::string_view value) { return value.empty() ? "\"\"" : QuotedValue(value); }

}  // namespace

std::string ShownValue(const ConfigRecord& record, const SettingRule& rule) {
  switch (rule.kind) {
    case SettingKind::kText:
    case SettingKind::kLineNumber: return ToUtf8(SettingText(record, rule));
    case SettingKind::kFlag: return SettingNumber(record, rule) != 0 ? "true" : "false";
    case SettingKind::kNumber: return std::to_string(SettingNumber(record, rule));
    case SettingKind::kPortName: return std::string(PortName(record.ComPortIndex));
    case SettingKind::kPortAddress: {
      // Appended, not "$" + ...: GCC 12 warns about that concatenation.
      std::string shown = "$";
      return shown += HexWord(record.PortAddress);
    }
    case SettingKind::kReserved: break;
  }
  return "";
}

std::string ShowSettings(const ConfigRecord& record) {
  std::string out;
  for (const SettingRule* rule : SettingRules()) {
    out += rule->name;
    out += '=';
    out += QuotedValue(ShownValue(record, *rule));
    out += '\n';
  }
  return out;
}

std::vector<SettingLine> SplitSettingLines(std::string_view text, std::string_view source,
                                           std::vector<Problem>& errors) {
  std::vector<SettingLine> lines;
  for (const RawLine& raw : RawLines(text))
    if (auto line = CheckedLine(raw, source, errors)) lines.push_back(std::move(*line));
  return lines;
}

std::string ReadSettingLine(std::string_view text, NameAndValue& setting) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return "no \"=\"; a setting is given as Name=Value";
  setting.name = TrimBlanks(text.substr(0, equals));
  if (setting.name.empty()) return "no name before \"=\"; a setting is given as Name=Value";
  std::string_view value = text.substr(equals + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  if (value.starts_with('"')) return Unquoted(value.substr(1), setting.value);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  setting.value = std::string(value);
  return "";
}

std::string QuotedValue(std::string_view value) {
  if (value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back()) && value.front() != '"'))
    return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

Problem GivenTwice(std::string_view name, const std::string& first, const std::string& second) {
  return {second, "cannot set " + std::string(name),
          (first == second ? std::string("it is given twice there") : "it is given at " + first + " too") +
              "; a settings file gives each setting once"};
}

std::vector<SettingsBlock> SplitSettings(std::string_view text, std::string_view source,
                                         std::vector<Problem>& errors, const NamesAFile& namesAFile) {
  const std::string_view unmarked = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  const std::size_t first = unmarked.find_first_not_of(" \t\r\n");
  std::vector<SettingsBlock> blocks = first != std::string_view::npos && unmarked[first] == '{'
                                          ? SplitJsonSettings(unmarked, source, errors)
                                          : SplitTextSettings(text, source, errors, namesAFile);
  // Of two values for one setting, one would be dropped without a word.
  for (const SettingsBlock& block : blocks) {
    std::vector<std::pair<const SettingRule*, const SettingLine*>> seen;
    for (const SettingLine& line : block.lines) {
      NameAndValue setting;
      const SettingRule* rule = ReadSettingLine(line.text, setting).empty() ? FindSettingRule(setting.name) : nullptr;
      if (rule == nullptr) continue;  // refused on its own when applied
      const auto earlier = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == rule; });
      if (earlier != seen.end())
        errors.push_back(GivenTwice(rule->name, earlier->second->where, line.where));
      else
        seen.emplace_back(rule, &line);
    }
  }
  return blocks;
}

std::vector<std::string> DiffSettings(const ConfigRecord& before, const ConfigRecord& after) {
  std::vector<std::string> lines;
  for (const SettingRule* rule : SettingRules()) {
    const std::string was = ShownValue(before, *rule), now = ShownValue(after, *rule);
    if (was != now) lines.push_back(std::string(rule->name) + ": " + DiffValue(was) + " -> " + DiffValue(now));
  }
  return lines;
}

ApplyOutcome ApplySettings(ConfigRecord& record, std::span<const SettingLine> lines) {
  ApplyOutcome outcome;
  const auto rules = SettingRules();
  // Each problem with the place of its line, to be told in the lines' order.
  std::vector<std::pair<std::size_t, Problem>> problems;
  // The line that counts for a setting, from a settings file and from --set,
  // by the setting's place in the record.
  struct Given {
    const SettingLine* line = nullptr;
    std::size_t index = 0;
    std::string value;
  };
  std::vector<Given> fromFiles(rules.size()), fromSet(rules.size());
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const SettingLine& line = lines[index];
    NameAndValue setting;
    if (const std::string problem = ReadSettingLine(line.text, setting); !problem.empty()) {
      problems.push_back({index, {line.where, "cannot read " + Echoed(line.text), problem}});
      continue;
    }
    const SettingRule* rule = FindSettingRule(setting.name);
    if (rule == nullptr) {
      problems.push_back({index,
                          {line.where, CannotSet(Echoed(setting.name), setting.value),
                           Echoed(setting.name) + " is no setting; the settings are " + SettingNames()}});
      continue;
    }
    const std::size_t place = static_cast<std::size_t>(std::find(rules.begin(), rules.end(), rule) - rules.begin());
    (line.fromSet ? fromSet : fromFiles)[place] = {&line, index, std::move(setting.value)};
  }
  // A --set wins over the files' line for its setting.
  for (std::size_t place = 0; place < rules.size(); ++place)
    if (fromSet[place].line != nullptr) fromFiles[place] = {};

  ConfigRecord changed = record;
  bool pathStored = false, portStored = false;
  std::string portNames;
  const auto store = [&](ConfigRecord& into, std::size_t place, const Given& given) {
    const SettingRule& rule = *rules[place];
    if (const std::string problem = Store(into, rule, given.value); !problem.empty()) {
      problems.push_back({given.index, Rejection(*given.line, rule, given.value, problem)});
      return false;
    }
    return true;
  };
  const auto stored = [&](std::size_t place) {
    const SettingRule& rule = *rules[place];
    if (&rule == &kMultiLinePathRule) pathStored = true;
    if (rule.drivenPort) {
      portStored = true;
      portNames += (portNames.empty() ? "" : ", ") + std::string(rule.name);
    }
  };
  const auto shownValues = [&](const ConfigRecord& of) {
    std::vector<std::string> shown;
    for (const SettingRule* rule : rules) shown.push_back(ShownValue(of, *rule));
    return shown;
  };

  for (std::size_t place = 0; place < rules.size(); ++place) {
    const Given& given = fromFiles[place];
    if (given.line != nullptr && !IsShownValue(changed, *rules[place], given.value) && store(changed, place, given))
      stored(place);
  }
  // What the files made of each setting, and the --set that last changed it.
  const std::vector<std::string> fromTheFiles = shownValues(changed);
  std::vector<const Given*> changedBy(rules.size(), nullptr);
  for (std::size_t place = 0; place < rules.size(); ++place) {
    const Given& given = fromSet[place];
    if (given.line == nullptr) continue;
    // The same value as the bytes show is no edit, unless what it sets with
    // it came from a file: a --set decides that. An odd value given back is
    // no edit either, though the rules would refuse it.
    const bool same = IsShownValue(changed, *rules[place], given.value);
    ConfigRecord after = changed;
    if (same ? !Store(after, *rules[place], given.value).empty() : !store(after, place, given)) continue;
    const std::vector<std::string> before = shownValues(changed), now = shownValues(after);
    std::vector<std::size_t> setWithIt;
    bool overrulesAFile = false;
    for (std::size_t other = 0; other < rules.size(); ++other) {
      if (other == place || before[other] == now[other]) continue;
      setWithIt.push_back(other);
      overrulesAFile = overrulesAFile || fromFiles[other].line != nullptr;
    }
    if (same && !overrulesAFile) continue;
    changed = after;
    stored(place);
    for (std::size_t other : setWithIt) changedBy[other] = &given;
  }

  if (pathStored && !changed.MultiLinePath.Empty() && !IsSet(changed.MultiLine)) {
    const std::size_t place =
        static_cast<std::size_t>(std::find(rules.begin(), rules.end(), &kMultiLinePathRule) - rules.begin());
    const Given& path = fromSet[place].line != nullptr ? fromSet[place] : fromFiles[place];
    problems.push_back({path.index, Rejection(*path.line, kMultiLinePathRule, path.value,
                                              FaultText(RuleFault::kPathWithoutMultiLine))});
  }
  if (!problems.empty()) {
    std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, problem] : problems) outcome.errors.push_back(std::move(problem));
    return outcome;
  }

  const std::vector<std::string> result = shownValues(changed);
  for (std::size_t place = 0; place < rules.size(); ++place) {
    const Given& file = fromFiles[place];
    if (file.line == nullptr || changedBy[place] == nullptr || result[place] == fromTheFiles[place]) continue;
    const Given& set = *changedBy[place];
    const auto value = [](std::string_view text) { return text.empty() ? std::string("\"\"") : Echoed(text); };
    outcome.notes.push_back(set.line->where + " " + Echoed(set.line->text) + " sets " + std::string(rules[place]->name) +
                            "=" + value(result[place]) + ", not the " + value(file.value) + " of " + file.line->where);
  }
  if (portStored && IsSet(changed.UseFossil))
    outcome.notes.push_back(portNames +
                            " given while UseFossil=true; the serial port settings take effect only with the ASYNC "
                            "ENGINE (UseFossil=false)");
  outcome.changed = EncodeConfig(changed) != EncodeConfig(record);
  record = changed;
  return outcome;
}

std::vector<std::string> CheckSettings(const ConfigRecord& record) {
  std::vector<std::string> report;
  for (const RecordFault& fault : CheckRecord(record))
    report.push_back(std::string(fault.rule->name) + "=" + Echoed(ShownValue(record, *fault.rule)) + ": " +
                     fault.problem);
  return report;
}

}  // namespace velmora
