/*
 * Holds one table row for each character set and answers every question about names, glyph bytes
 * and options from it. A name goes through ParseCharset to a Charset, and InfoOf turns that into
 * the row whose glyph table supplies the output bytes. "auto" is kept outside the table, because
 * it stands for no choice.
 */
#include "charset.h"

#include "ascii_case.h"
#include "message_escape.h"

namespace velmora {
namespace {

// A terminal takes codes 0-31 and 127 as controls, so in a one-byte set
// those go out as their ASCII stand-ins.
const std::array<Utf8Glyph, 256> kCp437Bytes = [] {
  // Cp437Ascii is not constexpr, so this table and kAsciiBytes may be filled only at program
  // start. Static initialisers in other files must not read glyphs through them.
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto code = static_cast<uint8_t>(i);
    const bool control = code < 32 || code == 127;
    // Code 27 goes out as "<", while code 130 stays the single byte 0x82.
    table[i] = {{control ? Cp437Ascii(code) : static_cast<char>(code), 0, 0}, 1};
  }
  return table;
}();

const std::array<Utf8Glyph, 256> kAsciiBytes = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {{Cp437Ascii(static_cast<uint8_t>(i)), 0, 0}, 1};
  return table;
}();

// In the order of the enum, which indexes it.
constexpr CharsetInfo kCharsets[] = {
    {Charset::Utf8, "utf-8", "utf8", &kCp437Utf8, TypedBytes::Utf8, LineDrawing::Glyphs},
    {Charset::Cp437, "cp437", "", &kCp437Bytes, TypedBytes::Cp437, LineDrawing::Glyphs},
    {Charset::Ascii, "ascii", "", &kAsciiBytes, TypedBytes::LocaleBytes, LineDrawing::DecGraphics},
};
// InfoOf uses the enum value as an index without a check, so a row out of order would silently
// give another set's bytes.
static_assert([] {
  for (std::size_t i = 0; i < std::size(kCharsets); ++i)
    if (static_cast<std::size_t>(kCharsets[i].charset) != i) return false;
  return true;
}());

}  // namespace

std::span<const CharsetInfo> Charsets() { return kCharsets; }

const CharsetInfo& InfoOf(Charset charset) { return kCharsets[static_cast<std::size_t>(charset)]; }

bool IsUtf8Codeset(std::string_view codeset) {
  return SameIgnoringAsciiCase(codeset, "UTF-8") || SameIgnoringAsciiCase(codeset, "utf8");
}

std::optional<Charset> ParseCharset(std::string_view name) {
  for (const CharsetInfo& info : kCharsets) {
    // Without the test for an empty alias, an empty name would match a row that has none.
    if (SameIgnoringAsciiCase(name, info.name) || (!info.alias.empty() && SameIgnoringAsciiCase(name, info.alias))) {
      return info.charset;
    }
  }
  return std::nullopt;
}

constexpr std::string_view kAutoName = "auto";

bool IsAutoCharset(std::string_view name) { return SameIgnoringAsciiCase(name, kAutoName); }

std::string CharsetNames(std::string_view separator, std::string_view last) {
  std::string names(kAutoName);
  for (std::size_t i = 0; i < std::size(kCharsets); ++i) {
    names += i + 1 == std::size(kCharsets) ? last : separator;
    names += kCharsets[i].name;
  }
  return names;
}

std::string CharsetOption() { return "--charset=" + CharsetNames("|", "|"); }

std::optional<Charset> TakeCharsetOption(std::vector<std::string>& args, std::string& error) {
  constexpr std::string_view kPrefix = "--charset=";
  std::optional<Charset> chosen;
  for (auto it = args.begin(); it != args.end() && *it != "--";) {
    if (!std::string_view(*it).starts_with(kPrefix)) {
      ++it;
      continue;
    }
    const std::string name = it->substr(kPrefix.size());
    chosen = ParseCharset(name);
    // "auto" also parses to nothing, which has already reset chosen and so undone an earlier
    // option. Only other unknown names are errors.
    if (!chosen && !IsAutoCharset(name)) {
      error = "unknown character set \"" + EscapedForMessage(name) + "\" (use --charset=" + CharsetNames(", ", " or ") +
              ")";
      return std::nullopt;
    }
    // erase returns the argument after the removed one, so the iterator must not be advanced as
    // well.
    it = args.erase(it);
  }
  return chosen;
}

}  // namespace velmora
