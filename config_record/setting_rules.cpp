/*
 * Turns entered values into bytes of the configuration record, and tests the bytes of a record
 * that was read, both by the same layout rows. A store normalises the input, makes its checks, and
 * writes through the row's member pointer after the last of them, so a returned fault leaves the
 * record as it was. The record check walks the settings in file order and collects its findings
 * without changing anything. Special cases are recognised by the address of the row, so a rule
 * handed in must be the row in the layout table itself; a copy would miss them.
 */
#include "setting_rules.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "ascii_case.h"
#include "dos_text.h"

namespace velmora {
namespace {

// The settings: every field of the layout but the reserved block, in record order.
constexpr bool IsSetting(const ConfigField& field) { return field.kind != SettingKind::kReserved; }
// Built while compiling. The same predicate sizes and fills the array, so no slot stays null: 21
// layout rows less the reserved block give 20 pointers.
constexpr auto kRules = [] {
  std::array<const SettingRule*, std::ranges::count_if(config_layout::kFields, IsSetting)> rules{};
  std::size_t next = 0;
  for (const ConfigField& field : config_layout::kFields)
    if (IsSetting(field)) rules[next++] = &field;
  return rules;
}();

// The standard ports. COM5 to COM8 have no standard address, so choosing one
// leaves the address and IRQ as they were.
struct StandardPort {
  std::string_view name;
  // An empty address also means that the irq beside it is not read: both users of the table test
  // or match the address first.
  std::optional<uint16_t> address;
  int16_t irq;
};
// The position in this table is the ComPortIndex byte in the file, 0 for COM1, so reordering the
// rows would change what existing files mean.
constexpr std::array<StandardPort, 8> kPorts = {{
    {"COM1", 0x03F8, 4},
    {"COM2", 0x02F8, 3},
    {"COM3", 0x03E8, 4},
    {"COM4", 0x02E8, 3},
    {"COM5", std::nullopt, 0},
    {"COM6", std::nullopt, 0},
    {"COM7", std::nullopt, 0},
    {"COM8", std::nullopt, 0},
}};


// The codes that the line editor takes as characters.
bool EditorCharacter(uint8_t code) { return code >= 32 && code <= 254; }

template <typename Visitor>
auto VisitField(ConfigRecord& record, const ConfigField& field, Visitor&& visitor) {
  // The visitor is compiled for every member type in the variant, whichever one the row holds. It
  // must therefore accept integers, texts and the reserved array alike and return one type for
  // all, which is why the callers branch with if constexpr and throw in the branch that does not
  // fit.
  return std::visit([&](auto member) { return visitor(record.*member); }, field.member);
}
template <typename Visitor>
auto VisitField(const ConfigRecord& record, const ConfigField& field, Visitor&& visitor) {
  return std::visit([&](auto member) { return visitor(record.*member); }, field.member);
}

// True for a StoredText of either capacity; integers and the reserved byte array have no Get
// member.
template <typename T>
inline constexpr bool kIsText = requires(T t) { t.Get(); };

long long NumberIn(const ConfigRecord& record, const ConfigField& field) {
  return VisitField(record, field, [](const auto& value) -> long long {
    // The value widens by its own type, so a PortAddress of 0xFFFF reads as 65535, not -1, and a
    // flag byte of 2 reads as 2.
    if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(value)>>) return value;
    else throw std::logic_error("not a number field");
  });
}

void SetNumberIn(ConfigRecord& record, const ConfigField& field, long long number) {
  VisitField(record, field, [&](auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    // The cast drops high bits without notice, so the range must be checked before this call, as
    // StoreNumber does.
    if constexpr (std::is_integral_v<T>) value = static_cast<T>(number);
    else throw std::logic_error("not a number field");
  });
}

// The length byte, the capacity and the text of a text field.
struct TextView {
  // The byte as stored, before Get limits it to the capacity; the record check needs the raw value
  // to see that it was too large.
  std::size_t lengthByte;
  std::size_t capacity;
  std::string text;
};

TextView TextIn(const ConfigRecord& record, const ConfigField& field) {
  return VisitField(record, field, [](const auto& value) -> TextView {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (kIsText<T>) return {value.bytes[0], value.bytes.size() - 1, value.Get()};
    else throw std::logic_error("not a text field");
  });
}

void SetTextIn(ConfigRecord& record, const ConfigField& field, std::string_view text) {
  VisitField(record, field, [&](auto& value) {
    if constexpr (kIsText<std::remove_cvref_t<decltype(value)>>) value.Set(text);
    else throw std::logic_error("not a text field");
  });
}

std::string Number(long long value) { return std::to_string(value); }

std::string Hex(uint16_t value) { return std::string("$").append(HexWord(value)); }

}  // namespace

// The span refers to a constant with static lifetime, so callers may keep it and the row pointers
// in it.
std::span<const SettingRule* const> SettingRules() { return kRules; }

const SettingRule* FindSettingRule(std::string_view name) {
  for (const SettingRule* rule : kRules)
    if (SameIgnoringAsciiCase(rule->name, name)) return rule;
  // The name "Reserved" ends here too, because that row is not among the settings.
  return nullptr;
}

std::string SettingText(const ConfigRecord& record, const SettingRule& rule) {
  return TextIn(record, rule).text;
}

long long SettingNumber(const ConfigRecord& record, const SettingRule& rule) {
  return NumberIn(record, rule);
}

std::string AcceptedValues(const SettingRule& rule) {
  const NumberRange& r = rule.range;
  switch (rule.kind) {
    case SettingKind::kText: {
      std::string text = "up to " + Number(rule.maxLength) + " characters of code page 437";
      if (rule.finalBackslash) text += ", a final backslash added when missing";
      if (&rule == &kMultiLinePathRule) return text + "; empty for the game's own directory; only with MultiLine=true";
      return text + (rule.emptyAllowed ? "; empty to clear it" : "; not empty");
    }
    case SettingKind::kLineNumber:
    case SettingKind::kNumber:
      // The locked rate needs its own wording because its row gives 0 to 38400, while the rates
      // from 1 to 9599 inside that range are refused.
      if (&rule == &kLockedBaudRule)
        return "0 (not locked) or a whole number from " + Number(kLowestLockedBaud) + " to " + Number(r.high);
      return "a whole number from " + Number(r.low) + " to " + Number(r.high);
    case SettingKind::kFlag: return "true or false";
    case SettingKind::kPortName: return "COM1 to COM8";
    case SettingKind::kReserved: return "nothing: the utility writes it back as read";
    case SettingKind::kPortAddress:
      return "$0001 to $7FFF in hexadecimal or 1 to 32767 in decimal, at most " + Number(rule.maxLength) +
             " characters";
  }
  return "";
}

std::string_view FaultText(RuleFault fault) {
  switch (fault) {
    case RuleFault::kNone: return "is accepted";
    case RuleFault::kEmpty: return "is empty";
    case RuleFault::kTooLong: return "is too long";
    case RuleFault::kBadCharacter: return "holds a character the editor does not take";
    case RuleFault::kNotANumber: return "is not a whole number";
    case RuleFault::kOutOfRange: return "is out of range";
    case RuleFault::kBaudBelowLowest: return "is below the lowest locked rate";
    case RuleFault::kBadAddress: return "is no port address";
    case RuleFault::kUnknownPort: return "is no port name";
    case RuleFault::kNotAFlag: return "is neither true nor false";
    case RuleFault::kPathWithoutMultiLine: return "is a multi-line path while MultiLine is off";
  }
  return "";
}

std::string EnteredText(std::string_view typed) { return TrimRight(UpperCopy(typed)); }

std::string WithFinalBackslash(std::string path) {
  // Without the test for empty, a cleared multi-line path would turn into a lone backslash.
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

std::string_view PortName(uint8_t index) { return index < kPorts.size() ? kPorts[index].name : "ERROR"; }

std::optional<uint8_t> PortIndexNamed(std::string_view name) {
  for (std::size_t i = 0; i < kPorts.size(); ++i)
    if (SameIgnoringAsciiCase(kPorts[i].name, name)) return static_cast<uint8_t>(i);
  return std::nullopt;
}

uint8_t NextPortIndex(uint8_t index) {
  // The comparison with the last index covers the wrap and any stray byte from a file: 6 gives 7,
  // while 7 and 200 both give 0.
  return index >= kPorts.size() - 1 ? 0 : static_cast<uint8_t>(index + 1);
}

std::optional<int16_t> StandardIrq(uint16_t address) {
  // An empty optional equals no address, so COM5 to COM8 drop out of the search and their
  // placeholder IRQ of 0 is not returned.
  for (const StandardPort& port : kPorts)
    if (port.address == address) return port.irq;
  return std::nullopt;
}

void IrqFollowsAddress(ConfigRecord& record) {
  if (const auto irq = StandardIrq(record.PortAddress)) record.IrqNumber = *irq;
}

// 2400 becomes 0 and 9600 stays; zero and negative values pass through unchanged.
int32_t BaudOrUnlocked(int32_t entered) { return entered > 0 && entered < kLowestLockedBaud ? 0 : entered; }

RuleFault StoreText(ConfigRecord& record, const SettingRule& rule, std::string_view typed) {
  // The checks below run on the normalised text, so trailing blanks do not count towards the
  // length and an entry of blanks alone counts as empty.
  std::string text = EnteredText(typed);
  if (text.empty() && !rule.emptyAllowed) return RuleFault::kEmpty;
  // The editor takes maxLength characters and then adds the backslash, so a
  // path that ends in one may hold one more: what --show writes of a path
  // typed to the full length must store again.
  const bool endsInBackslash = rule.finalBackslash && !text.empty() && text.back() == '\\';
  // With a limit of 50, a path of 50 characters without the backslash is stored as 51. Those 51
  // are accepted when entered again, but 51 characters without a final backslash are too long.
  if (text.size() > static_cast<std::size_t>(rule.maxLength) + (endsInBackslash ? 1 : 0)) return RuleFault::kTooLong;
  for (char c : text)
    if (!EditorCharacter(static_cast<uint8_t>(c))) return RuleFault::kBadCharacter;
  if (rule.finalBackslash) text = WithFinalBackslash(std::move(text));
  SetTextIn(record, rule, text);
  return RuleFault::kNone;
}

RuleFault StoreNumber(ConfigRecord& record, const SettingRule& rule, int64_t value) {
  // Tested on the full 64 bits, before any narrowing, so a huge number cannot wrap round into the
  // range.
  if (value < rule.range.low || value > rule.range.high) return RuleFault::kOutOfRange;
  // The conversion alters just the rates from 1 to 9599, so a difference marks them: 2400 becomes
  // 0 and is refused here, not silently stored as unlocked.
  if (&rule == &kLockedBaudRule && BaudOrUnlocked(static_cast<int32_t>(value)) != value)
    return RuleFault::kBaudBelowLowest;
  if (rule.kind == SettingKind::kLineNumber) {
    // The range ends at 99, so the digits fit the two character bytes. Going from 12 to 7 sets the
    // length to 1 and leaves the old second digit behind the text.
    SetTextIn(record, rule, std::to_string(value));
  } else {
    SetNumberIn(record, rule, value);
  }
  return RuleFault::kNone;
}

RuleFault StoreFlagSetting(ConfigRecord& record, const SettingRule& rule, bool value) {
  // The rule must be of kind kFlag. The variant access proves only a one-byte member, and
  // ComPortIndex and MaxMakeUps are such members as well.
  Flag& flag = record.*std::get<uint8_t ConfigRecord::*>(rule.member);
  // The flag is stored first because the test below reads its new state. Storing false over false
  // empties the path too, and emptying sets the length byte to 0 while the old characters stay
  // behind it.
  StoreFlag(flag, value);
  // A single-line game has no shared activity files, so their path goes.
  if (&rule == &kMultiLineRule && !IsSet(record.MultiLine)) record.MultiLinePath.Set("");
  return RuleFault::kNone;
}

RuleFault StorePortIndex(ConfigRecord& record, int64_t index) {
  // Checked before the cast to one byte, which would turn 256 into 0 and so into COM1.
  if (index < 0 || index >= static_cast<int64_t>(kPorts.size())) return RuleFault::kUnknownPort;
  record.ComPortIndex = static_cast<uint8_t>(index);
  const StandardPort& port = kPorts[static_cast<std::size_t>(index)];
  if (port.address) {
    record.PortAddress = *port.address;
    record.IrqNumber = port.irq;
  }
  return RuleFault::kNone;
}

RuleFault StorePortAddress(ConfigRecord& record, std::string_view typed) {
  // The trim matters for the conversion as well, which refuses a blank after the digits.
  const std::string text = EnteredText(typed);
  if (text.empty()) return RuleFault::kEmpty;
  if (text.size() > static_cast<std::size_t>(kPortAddressRule.maxLength)) return RuleFault::kTooLong;
  const auto address = ParsePortAddress(text);
  if (!address) return RuleFault::kBadAddress;
  // The address must be in the record before the next call, which looks up the IRQ by it. An
  // address such as $0300 is not in the table and keeps the present IRQ.
  record.PortAddress = *address;
  IrqFollowsAddress(record);
  return RuleFault::kNone;
}

// Does not stop at the first problem: one field can add several entries, and they come in record
// order.
std::vector<RecordFault> CheckRecord(const ConfigRecord& record) {
  std::vector<RecordFault> faults;
  auto fault = [&](const SettingRule& rule, std::string problem) { faults.push_back({&rule, std::move(problem)}); };

  for (const SettingRule* rule : kRules) {
    switch (rule->kind) {
      case SettingKind::kText:
      case SettingKind::kLineNumber: {
        const TextView view = TextIn(record, *rule);
        // Can be true for the line number alone, since a byte cannot exceed the capacity of 255
        // that the other texts have. A length byte of 5 there is reported, and the text is still
        // judged by its two characters.
        if (view.lengthByte > view.capacity) {
          fault(*rule, "length byte " + Number(static_cast<long long>(view.lengthByte)) + " is over the field's capacity of " +
                           Number(static_cast<long long>(view.capacity)));
        }
        const std::string& text = view.text;
        if (rule->kind == SettingKind::kLineNumber) {
          const bool digits = !text.empty() && text.size() <= 2 && text[0] != '0' &&
                              text.find_first_not_of("0123456789") == std::string::npos;
          if (!digits) fault(*rule, "is not a line number from 1 to 99 without leading zeros");
          // Leaves before the editor checks: the line number's row has a maxLength of 0, so the
          // length check would report every line number.
          break;
        }
        // Gathered over the whole text, so each problem is reported once however many characters
        // show it.
        bool lower = false, control = false;
        for (char c : text) {
          const auto code = static_cast<uint8_t>(c);
          lower = lower || (c >= 'a' && c <= 'z');
          control = control || !EditorCharacter(code);
        }
        if (lower) fault(*rule, "holds lower-case letters, where the editor types upper case");
        if (control) fault(*rule, "holds control codes (below 32, or 255) that the editor does not take");
        if (!text.empty() && text.back() == ' ') fault(*rule, "ends in blanks, which the editor removes");
        // The extra character is granted to any path here. One of 51 characters without the
        // backslash passes a limit of 50 and is reported for the missing backslash instead.
        const std::size_t limit = static_cast<std::size_t>(rule->maxLength) + (rule->finalBackslash ? 1 : 0);
        if (text.size() > limit)
          fault(*rule, "is " + Number(static_cast<long long>(text.size())) + " characters long, over the editor's " +
                           Number(rule->maxLength));
        if (text.empty() && !rule->emptyAllowed) fault(*rule, "is empty");
        if (rule->finalBackslash && !text.empty() && text.back() != '\\') fault(*rule, "does not end in a backslash");
        if (rule == &kMultiLinePathRule && !text.empty() && !IsSet(record.MultiLine))
          fault(*rule, "is set while MultiLine is off");
        break;
      }
      case SettingKind::kFlag: {
        // Uses the raw byte, not IsSet, because a 2 reads as true and would go unnoticed.
        const long long byte = NumberIn(record, *rule);
        if (byte != 0 && byte != 1) fault(*rule, "flag byte " + Number(byte) + ", where the utility writes 0 or 1");
        break;
      }
      case SettingKind::kNumber: {
        const long long value = NumberIn(record, *rule);
        // A rate of 2400 lies within the row's range, yet StoreNumber refuses it, so the gap needs
        // a test of its own.
        const bool lockedBaudGap = rule == &kLockedBaudRule && value > 0 && value < kLowestLockedBaud;
        if (value < rule->range.low || value > rule->range.high || lockedBaudGap)
          fault(*rule, "the forms store " + AcceptedValues(*rule));
        break;
      }
      case SettingKind::kPortName:
        if (record.ComPortIndex >= kPorts.size())
          fault(*rule, "port index " + Number(record.ComPortIndex) + " names no port (COM1 to COM8 are 0 to 7)");
        break;
      case SettingKind::kPortAddress:
        // Read as signed, 0x8000 and above turn negative, so one comparison catches them and zero,
        // matching what ParsePortAddress accepts.
        if (static_cast<int16_t>(record.PortAddress) <= 0)
          fault(*rule, "address " + Hex(record.PortAddress) + " is outside $0001 to $7FFF");
        break;
      case SettingKind::kReserved: break;  // any bytes at all
    }
  }
  return faults;
}

}  // namespace velmora
