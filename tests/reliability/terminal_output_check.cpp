/*
 * Walks a byte stream bound for a terminal, stops at the first thing outside a short allow-list,
 * and can replay accepted bytes into an 80x25 grid. TerminalOutputProblem handles plain and
 * control bytes itself, passes each CSI to CheckCsi (which uses Numbers and CheckSgr) and each
 * non-ASCII character to Utf8Length. Apply makes the same walk almost without bounds checks and
 * relies on what the checker guaranteed, so the check must come first and pass. PictureShowsModel
 * then compares the grid, the cursor and the colours with a screen model. A sequence allowed in
 * the checker but not handled in Apply would make the picture drift from a real terminal.
 */
#include "terminal_output_check.h"

#include <algorithm>
#include <cstdint>

#include "cp437.h"

namespace velmora {
namespace {

constexpr uint8_t kEsc = 0x1B;

// An empty message stays empty, so "no problem" never turns into a bare offset.
std::string At(std::size_t offset, std::string_view what) {
  return what.empty() ? std::string() : "offset " + std::to_string(offset) + ": " + std::string(what);
}

// At most 16 CSI parameters, held without allocating: the check runs on
// every sequence of every frame.
struct Parameters {
  // Not initialised: only the first count entries mean anything.
  long values[16];
  std::size_t count = 0;
  std::size_t size() const { return count; }
  long operator[](std::size_t i) const { return values[i]; }
  bool push_back(long value) {
    if (count == 16) return false;
    values[count++] = value;
    return true;
  }
  void clear() { count = 0; }
};

// The parameters of a CSI as numbers; -1 for an empty one. False when a byte
// other than a digit or ';' is among them, or there are too many.
bool Numbers(std::string_view parameters, Parameters& out) {
  // Apply passes the same object for every sequence, so earlier values must go first.
  out.clear();
  // Each ';' closes one parameter and the end closes the last, so "5;" gives {5, -1} and "" gives
  // {-1}. After success there is therefore at least one value, and callers may read p[0] without
  // asking for the size.
  long value = -1;
  for (char c : parameters) {
    if (c == ';') {
      if (!out.push_back(value)) return false;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      // Tested after each digit, so value is at most 100000 before the next multiplication and a
      // long run of digits cannot overflow.
      if (value > 100000) return false;
    } else {
      return false;
    }
  }
  return out.push_back(value);
}

std::string CheckSgr(const Parameters& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const long v = p[i];
    // An empty parameter is -1 and matches nothing here, so a bare ESC [ m is refused; a reset has
    // to be written with its 0.
    if (v == 0 || v == 1 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47) || (v >= 90 && v <= 97)) continue;
    // The colour form needs four values after the 38 or 48. In 38;2;170;85;0;48;2;0;0;170 the
    // second one starts at i = 5, and 5 + 4 = 9 is still inside the ten values.
    if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      for (std::size_t k = i + 2; k <= i + 4; ++k) {
        if (p[k] < 0 || p[k] > 255) return "colour component out of range";
      }
      // Four here and one from the loop step past r, g and b, which would otherwise be read as SGR
      // codes themselves.
      i += 4;
      continue;
    }
    return "SGR parameter " + std::to_string(v) + " is not one the renderer uses";
  }
  return {};
}

std::string CheckCsi(std::string_view parameters, char final) {
  if (!parameters.empty() && parameters[0] == '?') {
    const std::string_view mode = parameters.substr(1);
    // The mode is compared as text, so a list such as ?7;25 or a padded ?07 is refused too.
    if ((final == 'h' || final == 'l') && (mode == "7" || mode == "25" || mode == "1049")) return {};
    return "private mode ?" + std::string(mode) + final + " is not one the renderer sets";
  }
  Parameters p;
  if (!Numbers(parameters, p)) return "CSI parameters hold other bytes than digits and ';'";
  switch (final) {
    case 'H': {
      if (p.size() > 2) return "cursor address with more than two parameters";
      // A part left out counts as 1, but a written 0 stays 0 and is refused below.
      const long row = p[0] < 0 ? 1 : p[0];
      const long column = p.size() < 2 || p[1] < 0 ? 1 : p[1];
      if (row < 1 || row > 25 || column < 1 || column > 80) return "cursor address off the 80x25 screen";
      return {};
    }
    case 'C':
    case 'D':
      // -1 is the form without a number, which moves by one. 79 is the longest move that fits
      // between columns 1 and 80.
      if (p.size() != 1 || (p[0] != -1 && (p[0] < 1 || p[0] > 79))) return "cursor forward or back of an odd length";
      return {};
    case 'A':
    case 'B':
      if (p.size() != 1 || (p[0] != -1 && (p[0] < 1 || p[0] > 24))) return "cursor up or down of an odd length";
      return {};
    case 'm': return CheckSgr(p);
    case 'J':
      if (parameters != "2") return "erase in display other than 2J";
      return {};
    case 'K':
      if (!parameters.empty()) return "erase in line other than K";
      return {};
    default: return std::string("CSI final '") + final + "' is not one the renderer makes";
  }
}

// Length of the UTF-8 character at text[i], or 0 when it is malformed or a
// C1 control (U+0080 to U+009F), which terminals take as commands.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  // char may be signed, so bytes from 0x80 up must be made unsigned before they are compared or
  // shifted.
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 and above
  // would pass U+10FFFF; all of them fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum catches overlong forms that the lead byte does not give away: E0 80 9B decodes to
  // 0x1B, an ESC in disguise, which is below 0x800.
  if (cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  // C2 9B is well-formed UTF-8 but decodes to 0x9B, the one-character CSI.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string TerminalOutputProblem(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r' || b == '\n' || b == '\b' || b == 0x07 || (b >= 0x20 && b < 0x7F)) {
      ++i;
      continue;
    }
    if (b == kEsc) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return At(i, "ESC that does not open a CSI");
      std::size_t k = i + 2;
      // Takes the whole parameter range, including ':' and '<' to '?', and leaves it to CheckCsi
      // to refuse what is not used. An intermediate byte such as a space ends the loop and fails
      // the final byte test.
      while (k < bytes.size() && static_cast<uint8_t>(bytes[k]) >= 0x30 && static_cast<uint8_t>(bytes[k]) <= 0x3F)
        ++k;
      if (k >= bytes.size()) return At(i, "CSI cut off");
      const uint8_t final = static_cast<uint8_t>(bytes[k]);
      if (final < 0x40 || final > 0x7E) return At(k, "CSI with an intermediate or control byte");
      if (std::string problem = CheckCsi(bytes.substr(i + 2, k - i - 2), static_cast<char>(final));
          !problem.empty()) {
        return At(i, problem);
      }
      i = k + 1;
      continue;
    }
    // With this done, only bytes from 0x80 up reach Utf8Length.
    if (b < 0x20 || b == 0x7F) return At(i, "raw control byte " + std::to_string(b));
    const std::size_t length = Utf8Length(bytes, i);
    if (length == 0) return At(i, "malformed UTF-8 or a C1 control, lead byte " + std::to_string(b));
    i += length;
  }
  return {};
}

// Cursor, pen and cells carry over from call to call, but parsing state does not: each call must
// hold whole sequences.
void TerminalPicture::Apply(std::string_view bytes) {
  std::size_t i = 0;
  Parameters p;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r') {
      column = 1;
      ++i;
    } else if (b == '\n') {
      if (row < 25) {
        ++row;
      } else {
        // On the bottom row the picture scrolls. Copying upwards from k = 0 reads each cell before
        // it is overwritten; the last 80 cells are then blanked in the current pen. The column
        // stays, as LF alone does not return it.
        for (std::size_t k = 0; k + 80 < cells.size(); ++k) cells[k] = cells[k + 80];
        for (std::size_t k = cells.size() - 80; k < cells.size(); ++k) cells[k] = Glyph{U' ', pen};
      }
      ++i;
    } else if (b == '\b') {
      if (column > 1) --column;
      ++i;
    } else if (b == 0x07) {
      ++i;
    } else if (b == kEsc) {
      // No end test is needed, because an accepted CSI has its final byte.
      std::size_t k = i + 2;
      while (static_cast<uint8_t>(bytes[k]) < 0x40) ++k;
      const std::string_view parameters = bytes.substr(i + 2, k - i - 2);
      const char final = bytes[k];
      i = k + 1;
      // The accepted private modes change nothing that the picture records.
      if (!parameters.empty() && parameters[0] == '?') continue;
      Numbers(parameters, p);
      const auto arg = [&](std::size_t n, long fallback) { return n < p.size() && p[n] > 0 ? p[n] : fallback; };
      switch (final) {
        case 'H':
          row = static_cast<int>(arg(0, 1));
          column = static_cast<int>(arg(1, 1));
          break;
        case 'C': column = std::min(80, column + static_cast<int>(arg(0, 1))); break;
        case 'D': column = std::max(1, column - static_cast<int>(arg(0, 1))); break;
        case 'A': row = std::max(1, row - static_cast<int>(arg(0, 1))); break;
        case 'B': row = std::min(25, row + static_cast<int>(arg(0, 1))); break;
        case 'J':
          // Erased cells take the current background but the default foreground and no bold, and
          // the cursor does not move.
          for (Glyph& g : cells) g = Glyph{U' ', Pen{-1, pen.background, false}};
          break;
        case 'K':
          for (int c = column; c <= 80; ++c) At(c, row) = Glyph{U' ', Pen{-1, pen.background, false}};
          break;
        case 'm':
          for (std::size_t n = 0; n < p.size(); ++n) {
            const long v = p[n] < 0 ? 0 : p[n];
            if (v == 0) pen = Pen{};
            else if (v == 1) pen.bold = true;
            else if (v >= 30 && v <= 37) pen.foreground = static_cast<int>(v - 30);
            else if (v >= 90 && v <= 97) pen.foreground = static_cast<int>(v - 90 + 8);
            else if (v >= 40 && v <= 47) pen.background = static_cast<int>(v - 40);
            else if (v == 38 || v == 48) {
              // The bit above the 24 colour bits keeps RGB values apart from palette numbers and
              // -1: 0;0;170 becomes 0x10000AA, and black 0x1000000 rather than palette 0.
              const int rgb = 0x1000000 | static_cast<int>(p[n + 2] << 16 | p[n + 3] << 8 | p[n + 4]);
              (v == 38 ? pen.foreground : pen.background) = rgb;
              n += 4;
            }
          }
          break;
        default: break;
      }
    } else {
      // The bytes were accepted, so the lead byte alone gives the length.
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
      // for four.
      char32_t cp = length == 1 ? b : b & (0x7Fu >> length);
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
      At(column, row) = Glyph{cp, pen};
      // Without autowrap the cursor stays in column 80, and a further glyph overwrites the one
      // there.
      if (column < 80) ++column;
      i += length;
    }
  }
}

bool PictureShowsModel(const TerminalPicture& picture, const ScreenModel& model, ColorSupport colors) {
  // DOS colours in ANSI order (DOS 1 blue is ANSI 4), and the VGA palette.
  constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr int kVgaRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                               0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  // The glyphs by code, looked up once: the fuzz target checks 2000 cells a screen.
  static const auto kUnicode = [] {
    std::array<char32_t, 256> table{};
    for (std::size_t code = 0; code < table.size(); ++code) table[code] = Cp437ToUnicode(static_cast<uint8_t>(code));
    return table;
  }();
  // The pen of every attribute in every colour mode, worked out once too.
  using Pens = std::array<TerminalPicture::Pen, 256>;
  // Filled for all three modes at once, so the table does not depend on which mode the first call
  // asks for. Attribute 0x1F, for example, gives foreground 7, background 4 and bold in Eight, 15
  // and 4 in Sixteen, and 0x1FFFFFF and 0x10000AA in TrueColor.
  static const auto kPens = [&] {
    std::array<Pens, 3> pens{};
    for (std::size_t attribute = 0; attribute < 256; ++attribute) {
      const int foreground = attribute & 0x0F;
      // Three bits only: the attribute's top bit is ignored, so 0x9F expects the same pen as 0x1F.
      const int background = (attribute >> 4) & 0x07;
      pens[static_cast<std::size_t>(ColorSupport::Eight)][attribute] = {kAnsi[foreground & 7], kAnsi[background],
                                                                         foreground >= 8};
      pens[static_cast<std::size_t>(ColorSupport::Sixteen)][attribute] = {(foreground & 8) + kAnsi[foreground & 7],
                                                                           kAnsi[background], false};
      pens[static_cast<std::size_t>(ColorSupport::TrueColor)][attribute] = {
          0x1000000 | kVgaRgb[foreground], 0x1000000 | kVgaRgb[background], false};
    }
    return pens;
  }();
  if (picture.column != model.column || picture.row != model.row) return false;
  const Pens& pens = kPens.at(static_cast<std::size_t>(colors));
  // Cells are paired by index, so the model must keep them row by row as the picture does.
  for (std::size_t i = 0; i < model.Cells().size(); ++i) {
    const Cell cell = model.Cells()[i];
    const TerminalPicture::Glyph& shown = picture.cells[i];
    if (shown.codePoint != kUnicode[cell.character]) return false;
    // A blank shows its background alone: the foreground (and bold) of a
    // space is not seen.
    const TerminalPicture::Pen& pen = pens[cell.attribute];
    if (cell.character == ' ' ? shown.pen.background != pen.background : !(shown.pen == pen)) return false;
  }
  return true;
}

}  // namespace velmora
