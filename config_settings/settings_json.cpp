#include "settings_json.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "message_escape.h"

namespace velmora {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<uint8_t>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A line number that the game reads as the number it shows: JSON writes it
// as that number, and a number read back gives the same text.
bool IsPlainDecimal(const SettingRule& rule, std::string_view shown) {
  if (rule.kind != SettingKind::kLineNumber || shown.empty() || (shown[0] == '0' && shown.size() > 1)) return false;
  return std::all_of(shown.begin(), shown.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of one JSON member as a setting line of the same value.
std::optional<std::string> MemberLine(const std::string& name, const nlohmann::ordered_json& value,
                                      std::string& problem) {
  if (name.find('=') != std::string::npos) {
    problem = EscapedForMessage(name, kValueShownInMessage) + " is no setting";
    return std::nullopt;
  }
  std::string text;
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_boolean())
    text = value.get<bool>() ? "true" : "false";
  else if (value.is_number())
    text = value.dump();
  else {
    problem = EscapedForMessage(name, kValueShownInMessage) + " is a JSON " + value.type_name() +
              "; a setting takes a string, a number, true or false";
    return std::nullopt;
  }
  return name + "=" + QuotedValue(text);
}

// One JSON object of settings, as --show --json writes it, made a block.
void AddJsonBlock(const nlohmann::ordered_json& object, const std::string& where, std::vector<SettingsBlock>& blocks,
                  std::vector<Problem>& errors) {
  if (!object.is_object()) {
    errors.push_back({where, "cannot read the settings",
                      "a JSON " + std::string(object.type_name()) + ", not an object of settings"});
    return;
  }
  SettingsBlock block;
  for (const auto& [name, value] : object.items()) {
    if (SameIgnoringAsciiCase(name, "File")) {
      if (value.is_string())
        block.file = value.get<std::string>();
      else
        errors.push_back({where, "cannot read the settings",
                          "\"File\" is a JSON " + std::string(value.type_name()) + ", not a file name"});
      continue;
    }
    std::string problem;
    if (const auto line = MemberLine(name, value, problem))
      block.lines.push_back({where, *line});
    else
      errors.push_back({where, "cannot set " + EscapedForMessage(name, kValueShownInMessage), problem});
  }
  blocks.push_back(std::move(block));
}

// Parses one object of settings. A member given twice, which the parser
// would quietly keep the last of, is refused.
nlohmann::ordered_json ParseSettings(std::string_view text, const std::string& where,
                                     std::vector<Problem>& errors) {
  using Json = nlohmann::ordered_json;
  std::vector<std::string> names;
  return Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth != 1 || event != Json::parse_event_t::key) return true;
    const std::string name = parsed.get<std::string>();
    if (std::find(names.begin(), names.end(), name) != names.end())
      errors.push_back(GivenTwice(EscapedForMessage(name, kValueShownInMessage), where, where));
    names.push_back(name);
    return true;
  });
}

// The parser's message without its exception's tag. It quotes what it last
// read, raw, so it is escaped like any other echo of the input.
std::string JsonProblem(const nlohmann::ordered_json::exception& error) {
  const std::string_view what = error.what();
  const std::size_t tag = what.find("] ");
  return EscapedForMessage(tag == std::string_view::npos ? what : what.substr(tag + 2));
}

}  // namespace

std::vector<SettingsBlock> SplitJsonSettings(std::string_view text, std::string_view source,
                                             std::vector<Problem>& errors) {
  std::vector<SettingsBlock> blocks;
  using Json = nlohmann::ordered_json;
  // JSON Lines when the first line is an object of its own; otherwise one
  // object over many lines, as jq prints it.
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  const std::size_t firstEnd = text.find('\n', start);
  const std::string_view firstLine =
      text.substr(start, firstEnd == std::string_view::npos ? firstEnd : firstEnd - start);
  const bool jsonLines = Json::accept(firstLine);
  if (!jsonLines) {
    try {
      AddJsonBlock(ParseSettings(text, std::string(source), errors), std::string(source), blocks, errors);
    } catch (const Json::exception& error) {
      errors.push_back({std::string(source), "cannot read the settings", "not JSON: " + JsonProblem(error)});
    }
    return blocks;
  }
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::string where = std::string(source) + " line " + std::to_string(number);
    try {
      AddJsonBlock(ParseSettings(line, where, errors), where, blocks, errors);
    } catch (const Json::exception& error) {
      errors.push_back({where, "cannot read the settings", "not JSON: " + JsonProblem(error)});
    }
  }
  return blocks;
}

std::string ShowSettingsJson(const ConfigRecord& record, std::string_view fileName) {
  std::string out = "{";
  AppendJsonString(out, "File");
  out += ": ";
  AppendJsonString(out, fileName);
  for (const SettingRule* rule : SettingRules()) {
    out += ", ";
    AppendJsonString(out, rule->name);
    out += ": ";
    const std::string value = ShownValue(record, *rule);
    if (rule->kind == SettingKind::kFlag || rule->kind == SettingKind::kNumber || IsPlainDecimal(*rule, value))
      out += value;
    else
      AppendJsonString(out, value);
  }
  return out + "}\n";
}

}  // namespace velmora
