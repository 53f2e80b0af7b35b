#include "terminal_charset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cp437.h"
#include "printable.h"

namespace velmora {
namespace {

using test_support::Printable;

// acsc strings as the system's terminfo gives them for these terminals.
constexpr std::string_view kAnsiAcsc =
    "+\020,\021-\030.\031" "0\333`\004a\261f\370g\361h\260j\331k\277l\332m\300n\305o~p\304q\304r\304s_t\303u\264v\301"
    "w\302x\263y\363z\362{\343|\330}\234~\376";
// An acsc string is a row of pairs, a VT100 line-drawing letter and then the byte that draws it.
// Here the letters stand for themselves, so the corner l is sent as l and no code page 437 byte
// appears.
constexpr std::string_view kXtermAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
// Read in pairs this is +h, .k, 0a, ff, gg, ol, pn, qp, rr, ss. The l and k occur only as second
// bytes, so a search for a letter that ignored the pairing would find corners that are not there.
constexpr std::string_view kVt52Acsc = "+h.k0affggolpnqprrss";

// The rows fix the precedence: a chosen set beats the name, a known name beats acsc, and acsc
// beats the codeset. So ansi-m under UTF-8 is Utf8 with an empty acsc but Cp437 with the ansi one,
// while xterm-256color stays Utf8 even with that string. A codeset other than UTF-8 ends in Ascii,
// ISO-8859-1 included.
TEST(ChooseCharset, TheUsersChoiceThenTheBbsTerminalsThenTheLocale) {
  using enum Charset;
  struct Case {
    std::string_view codeset, term, acsc;
    std::optional<Charset> chosen;
    Charset expected;
  } cases[] = {
      {"UTF-8", "xterm-256color", kXtermAcsc, std::nullopt, Utf8},
      {"utf8", "screen", "", std::nullopt, Utf8},
      {"ANSI_X3.4-1968", "xterm", kXtermAcsc, std::nullopt, Ascii},  // LC_ALL=C
      {"ISO-8859-1", "linux", "", std::nullopt, Ascii},
      {"ISO-8859-15", "vt220", "", std::nullopt, Ascii},
      {"EUC-JP", "xterm", "", std::nullopt, Ascii},
      {"ANSI_X3.4-1968", "vt52", kVt52Acsc, std::nullopt, Ascii},
      {"", "", "", std::nullopt, Ascii},
      // Code page 437 terminals by name, whatever the locale says, with or
      // without a terminfo entry.
      {"UTF-8", "syncterm", "", std::nullopt, Cp437},
      {"ANSI_X3.4-1968", "syncterm-256color", "", std::nullopt, Cp437},
      {"UTF-8", "ansi-bbs", "", std::nullopt, Cp437},
      {"UTF-8", "pcansi", "", std::nullopt, Cp437},
      {"UTF-8", "pcansi-m", "", std::nullopt, Cp437},
      {"UTF-8", "pc3", "", std::nullopt, Cp437},
      {"ANSI_X3.4-1968", "pc3", "", std::nullopt, Cp437},
      {"UTF-8", "cons25", "", std::nullopt, Cp437},
      {"UTF-8", "ansi", "", std::nullopt, Cp437},
      {"ANSI_X3.4-1968", "ansi", kAnsiAcsc, std::nullopt, Cp437},
      {"UTF-8", "scoansi", "", std::nullopt, Cp437},
      {"UTF-8", "xsyncterm", "", std::nullopt, Utf8},
      {"UTF-8", "pc3x", "", std::nullopt, Utf8},
      {"UTF-8", "ansi-m", "", std::nullopt, Utf8},
      // Any other name whose terminfo draws lines with code page 437 bytes.
      {"UTF-8", "mybbs", kAnsiAcsc, std::nullopt, Cp437},
      {"ANSI_X3.4-1968", "ansi-m", kAnsiAcsc, std::nullopt, Cp437},
      // A terminal of the VT100 line draws with the DEC set, whatever acsc says.
      {"UTF-8", "xterm-256color", kAnsiAcsc, std::nullopt, Utf8},
      // --charset wins over all of them.
      {"UTF-8", "xterm", "", Ascii, Ascii},
      {"ANSI_X3.4-1968", "xterm", "", Utf8, Utf8},
      {"UTF-8", "syncterm", "", Utf8, Utf8},
      {"UTF-8", "pc3", kAnsiAcsc, Ascii, Ascii},
      {"UTF-8", "xterm", "", Cp437, Cp437},
  };
  for (const Case& c : cases) {
    // The acsc string is reported by its length alone, since its bytes include control characters
    // that would garble the message. A row without a choice prints -1.
    EXPECT_EQ(ChooseCharset(c.codeset, c.term, c.acsc, c.chosen), c.expected)
        << c.codeset << " / " << c.term << " / acsc of " << c.acsc.size() << " bytes / "
        << (c.chosen ? int(*c.chosen) : -1);
  }
}

// Six letters decide: the corners l, k, m, j and the lines q and x, as the row with only the
// double pieces shows. One missing or wrong letter is enough for false: octal 277 is the upper
// right corner, right for k but not for l. A repeated letter takes its last byte, so the closing
// l+ undoes the good l before it, and a last letter without a byte counts as absent.
TEST(AcscDrawsCp437, EveryPieceOfTheFrameMustBeItsCodePage437Byte) {
  const struct {
    const char* name;
    std::string_view acsc;
    bool cp437;
  } cases[] = {
      {"ansi", kAnsiAcsc, true},
      {"cons25", "-\030.\031" "0\333`\004a\260f\370g\361h\261i\025j\331k\277l\332m\300n\305q\304t\303u\264v\301w\302x\263"
                 "y\363z\362~\371", true},
      {"the double pieces draw the same lines", "l\311k\273m\310j\274q\315x\272", true},
      {"xterm", kXtermAcsc, false},
      {"vt52", kVt52Acsc, false},
      {"none", "", false},
      {"only the corner and the line", "l\332q\304", false},
      {"a corner on the byte of another corner", "l\277k\277m\300j\331q\304x\263", false},
      {"the lines on their ASCII stand-ins", "l+k+m+j+q-x|", false},
      {"a later pair wins", "l\332k\277m\300j\331q\304x\263l+", false},
      {"a letter cut off at the end", "k\277m\300j\331q\304x\263l", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcscDrawsCp437(c.acsc), c.cp437) << c.name;
}

// An empty name is as dumb as "dumb", but dumb-emacs is not, so the whole name has to match. A
// suffix after a dash keeps xterm, screen and tmux in the DEC group, whereas
// screen.xterm-256color, with its dot, falls outside it.
TEST(TerminalKinds, DumbTerminalsAndTheDecLineDrawingSet) {
  // The two flags are not opposites: vt52, ansi and syncterm have neither. No row has both, since
  // a dumb terminal cannot be asked to switch to a line-drawing set.
  struct Case {
    std::string_view term;
    bool dumb, dec;
  } cases[] = {
      {"", true, false},          {"dumb", true, false},         {"xterm", false, true},
      {"xterm-256color", false, true}, {"screen.xterm-256color", false, false},
      {"screen-256color", false, true}, {"tmux-256color", false, true}, {"linux", false, true},
      {"vt100", false, true},     {"vt220", false, true},        {"vt52", false, false},
      {"rxvt-unicode", false, true}, {"ansi", false, false},     {"cygwin", false, false},
      {"syncterm", false, false}, {"dumb-emacs", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDumbTerminal(c.term), c.dumb) << c.term;
    EXPECT_EQ(HasDecLineDrawing(c.term), c.dec) << c.term;
  }
  // Only the rest need their terminfo asked how they draw lines.
  for (std::string_view term :
       {"xterm", "tmux-256color", "vt220", "pc3", "cons25", "syncterm-color", "ansi", "dumb", ""}) {
    // The name alone settles these, whether the answer is DEC lines, code page 437 or a dumb
    // terminal, so an acsc string would add nothing.
    EXPECT_TRUE(TermTellsLineDrawing(term)) << term;
  }
  // Near misses of known names belong here: syncterm-color is settled by its name above, but
  // cons25-m and ansi-m are not, and their acsc string still counts.
  for (std::string_view term : {"vt52", "ansi-m", "cons25-m", "mybbs"}) {
    EXPECT_FALSE(TermTellsLineDrawing(term)) << term;
  }
}

// A choice of any of the three sets suppresses the question, even Utf8, which the probe might have
// confirmed. Dumb terminals, the code page 437 names and unknown ones such as mybbs are not asked
// either.
TEST(AsksTerminalCharset, OnlyATerminalOfTheVt100LineWithNothingElseDeciding) {
  struct Case {
    std::string_view term;
    std::optional<Charset> chosen;
    bool asks;
  } cases[] = {
      {"xterm", std::nullopt, true},        {"xterm-256color", std::nullopt, true},
      {"screen", std::nullopt, true},       {"tmux-256color", std::nullopt, true},
      {"linux", std::nullopt, true},        {"vt220", std::nullopt, true},
      {"xterm", Charset::Utf8, false},      {"xterm", Charset::Cp437, false},
      {"xterm", Charset::Ascii, false},     {"dumb", std::nullopt, false},
      {"", std::nullopt, false},            {"vt52", std::nullopt, false},
      {"pc3", std::nullopt, false},         {"ansi-bbs", std::nullopt, false},
      {"syncterm", std::nullopt, false},    {"cons25", std::nullopt, false},
      {"mybbs", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsksTerminalCharset(c.chosen, c.term), c.asks) << c.term << " / " << (c.chosen ? int(*c.chosen) : -1);
  }
}

TEST(CharsetProbe, WritesTwoUtf8BytesOnTheProbeCellThenAsksWhereTheCursorIs) {
  // The bytes C3 A4 are one letter in UTF-8, an a with two dots, but two glyphs in code page 437.
  // The cursor therefore ends one or two columns past the probe cell, and ESC [ 6 n makes the
  // terminal report which. The position has to come first, or the starting column would be
  // unknown.
  EXPECT_EQ(CharsetProbe(), "\x1b[" + std::to_string(kProbeRow) + ";" + std::to_string(kProbeColumn) + "H\xc3\xa4\x1b[6n");
  // TakeCursorReport leaves a report of row 1 among the keys, so a probe placed there would never
  // get its answer.
  EXPECT_GT(kProbeRow, 1) << "a report of row 1 reads as F3 with a modifier";
}

// The report is removed from the caller's buffer, and what stood before and after it closes up in
// order: a, b, cursor-up, report, c, return becomes a, b, cursor-up, c, return. One call takes one
// report, so a second stays in the buffer. A sequence cut short stays too, so that bytes read
// later can complete it.
TEST(TakeCursorReport, TakesTheFirstReportAndLeavesTheKeysAroundIt) {
  // A report needs ESC [, exactly two numbers and R. A missing number is not read as a default,
  // and six digits are refused where three are accepted.
  struct Case {
    std::string_view bytes;
    std::optional<CursorReport> report;
    std::string_view left;
  } cases[] = {
      {"\x1b[2;2R", CursorReport{2, 2}, ""},
      {"\x1b[12;345R", CursorReport{12, 345}, ""},
      {"ab\x1b[A\x1b[2;3Rc\r", CursorReport{2, 3}, "ab\x1b[Ac\r"},
      {"\x1b\x1b[2;3R", CursorReport{2, 3}, "\x1b"},
      {"\x1b[2;2R\x1b[2;3R", CursorReport{2, 2}, "\x1b[2;3R"},
      // F3 with Shift or Ctrl, which xterm sends as row 1, stays a key.
      {"\x1b[1;2R\x1b[2;3R", CursorReport{2, 3}, "\x1b[1;2R"},
      {"\x1b[1;5R", std::nullopt, "\x1b[1;5R"},
      // Not yet whole, or no report at all.
      {"x\x1b[2;", std::nullopt, "x\x1b[2;"},
      {"\x1b[2;3", std::nullopt, "\x1b[2;3"},
      {"\x1b[2R", std::nullopt, "\x1b[2R"},
      {"\x1b[;3R", std::nullopt, "\x1b[;3R"},
      {"\x1b[?2;3R", std::nullopt, "\x1b[?2;3R"},
      {"\x1b[2;3;4R", std::nullopt, "\x1b[2;3;4R"},
      {"\x1b[123456;3R", std::nullopt, "\x1b[123456;3R"},
      {"\x1bO2;3R", std::nullopt, "\x1bO2;3R"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The call edits its argument, so each row works on its own copy and the untouched original
    // remains for the failure message.
    std::string bytes(c.bytes);
    EXPECT_EQ(TakeCursorReport(bytes), c.report) << Printable(c.bytes);
    // Where no report is expected this also proves that the buffer was left as it was, so no
    // keystroke is lost to a failed search.
    EXPECT_EQ(bytes, c.left) << Printable(c.bytes);
  }
}

// Only a report from the probe's own row, one or two columns on, says anything. One column means
// UTF-8 under any locale, but two mean code page 437 only when the locale is not itself a one-byte
// set, because such a set also draws two glyphs. No answer here means that the earlier decision
// stands.
TEST(CharsetFromProbe, OneColumnIsUtf8TwoAreCodePage437AnythingElseLeavesTheLocale) {
  using enum Charset;
  struct Case {
    std::optional<CursorReport> answer;
    bool localeOneByteSet;
    std::optional<Charset> shown;
  } cases[] = {
      {CursorReport{kProbeRow, kProbeColumn + 1}, false, Utf8},
      {CursorReport{kProbeRow, kProbeColumn + 1}, true, Utf8},
      {CursorReport{kProbeRow, kProbeColumn + 2}, false, Cp437},
      // Under Latin-1 and the like, two glyphs are most likely the locale's own.
      {CursorReport{kProbeRow, kProbeColumn + 2}, true, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {CursorReport{kProbeRow, kProbeColumn}, false, std::nullopt},      // the bytes were swallowed
      {CursorReport{kProbeRow, kProbeColumn + 3}, false, std::nullopt},
      {CursorReport{kProbeRow, kProbeColumn - 1}, false, std::nullopt},
      {CursorReport{kProbeRow + 1, kProbeColumn + 1}, false, std::nullopt},  // not the probe's row
      {CursorReport{kProbeRow + 1, kProbeColumn + 2}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetFromProbe(c.answer, c.localeOneByteSet), c.shown)
        << (c.answer ? std::to_string(c.answer->row) + ";" + std::to_string(c.answer->column) : "no answer")
        << (c.localeOneByteSet ? " under a one-byte locale" : "");
  }
}

// Every code page 437 glyph, as the screen shows it, with its ASCII stand-in.
const std::map<std::string_view, char> kStandIns = {
    {" ", ' '}, {"☺", 'o'}, {"☻", 'O'}, {"♥", 'v'}, {"♦", '*'}, {"♣", '*'}, {"♠", '*'}, {"•", '*'},
    {"◘", '#'}, {"○", 'o'}, {"◙", '#'}, {"♂", '*'}, {"♀", '*'}, {"♪", '*'}, {"♫", '*'}, {"☼", '*'},
    {"►", '>'}, {"◄", '<'}, {"↕", '|'}, {"‼", '!'}, {"¶", 'P'}, {"§", 'S'}, {"▬", '-'}, {"↨", '|'},
    {"↑", '^'}, {"↓", 'v'}, {"→", '>'}, {"←", '<'}, {"∟", 'L'}, {"↔", '-'}, {"▲", '^'}, {"▼", 'v'},
    {"⌂", '^'},
    {"Ç", 'C'}, {"ü", 'u'}, {"é", 'e'}, {"â", 'a'}, {"ä", 'a'}, {"à", 'a'}, {"å", 'a'}, {"ç", 'c'},
    {"ê", 'e'}, {"ë", 'e'}, {"è", 'e'}, {"ï", 'i'}, {"î", 'i'}, {"ì", 'i'}, {"Ä", 'A'}, {"Å", 'A'},
    {"É", 'E'}, {"æ", 'a'}, {"Æ", 'A'}, {"ô", 'o'}, {"ö", 'o'}, {"ò", 'o'}, {"û", 'u'}, {"ù", 'u'},
    {"ÿ", 'y'}, {"Ö", 'O'}, {"Ü", 'U'}, {"¢", 'c'}, {"£", 'L'}, {"¥", 'Y'}, {"₧", 'P'}, {"ƒ", 'f'},
    {"á", 'a'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ñ", 'n'}, {"Ñ", 'N'}, {"ª", 'a'}, {"º", 'o'},
    {"¿", '?'}, {"⌐", '-'}, {"¬", '-'}, {"½", '/'}, {"¼", '/'}, {"¡", '!'}, {"«", '<'}, {"»", '>'},
    {"░", '#'}, {"▒", '#'}, {"▓", '#'}, {"│", '|'}, {"┤", '+'}, {"╡", '+'}, {"╢", '+'}, {"╖", '+'},
    {"╕", '+'}, {"╣", '+'}, {"║", '|'}, {"╗", '+'}, {"╝", '+'}, {"╜", '+'}, {"╛", '+'}, {"┐", '+'},
    {"└", '+'}, {"┴", '+'}, {"┬", '+'}, {"├", '+'}, {"─", '-'}, {"┼", '+'}, {"╞", '+'}, {"╟", '+'},
    {"╚", '+'}, {"╔", '+'}, {"╩", '+'}, {"╦", '+'}, {"╠", '+'}, {"═", '='}, {"╬", '+'}, {"╧", '+'},
    {"╨", '+'}, {"╤", '+'}, {"╥", '+'}, {"╙", '+'}, {"╘", '+'}, {"╒", '+'}, {"╓", '+'}, {"╫", '+'},
    {"╪", '+'}, {"┘", '+'}, {"┌", '+'}, {"█", '#'}, {"▄", '#'}, {"▌", '#'}, {"▐", '#'}, {"▀", '#'},
    {"α", 'a'}, {"ß", 'B'}, {"Γ", 'G'}, {"π", 'p'}, {"Σ", 'S'}, {"σ", 's'}, {"µ", 'u'}, {"τ", 't'},
    {"Φ", 'F'}, {"Θ", 'O'}, {"Ω", 'O'}, {"δ", 'd'}, {"∞", '8'}, {"φ", 'f'}, {"ε", 'e'}, {"∩", 'n'},
    {"≡", '='}, {"±", '+'}, {"≥", '>'}, {"≤", '<'}, {"⌠", '('}, {"⌡", ')'}, {"÷", '/'}, {"≈", '~'},
    {"°", 'o'}, {"∙", '.'}, {"·", '.'}, {"√", 'v'}, {"ⁿ", 'n'}, {"²", '2'}, {"■", '#'}, {"\u00a0", ' '},
};

TEST(Cp437Ascii, EveryOneOf256CodesHasItsStandIn) {
  // The counter is an int because a uint8_t wraps from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<uint8_t>(code);
    const std::string_view glyph = Cp437Utf8(byte);
    // Printable ASCII stands for itself (space included, code 0 shows blank).
    const auto found = kStandIns.find(glyph);
    // A glyph of one byte is ASCII and is expected back unchanged, so code 65 gives A. Longer
    // glyphs go through the list: code 201, a double corner, gives +. Code 0 goes there as well
    // and finds the blank.
    const char expected = glyph.size() == 1 && code != 0 ? glyph[0] : found != kStandIns.end() ? found->second : '\0';
    // Stops at a glyph missing from the list. Otherwise the zero standing for "not found" would be
    // compared as if it were a real expectation.
    ASSERT_NE(expected, '\0') << "no stand-in listed for code " << code << " " << glyph;
    EXPECT_EQ(Cp437Ascii(byte), expected) << "code " << code << " " << glyph;
  }
}

// The DEC letters by the arms of a line piece: up, down, left, right.
TEST(Cp437DecLine, EveryLinePieceByItsShapeAndNothingElse) {
  // Single, double and mixed pieces of one shape share a letter, because the DEC set has only
  // single lines: the double corner 201 becomes l just like the single 218.
  const std::map<std::string_view, char> shapes = {
      {"│", 'x'}, {"║", 'x'}, {"─", 'q'}, {"═", 'q'}, {"┌", 'l'}, {"╔", 'l'}, {"╓", 'l'}, {"╒", 'l'},
      {"┐", 'k'}, {"╗", 'k'}, {"╖", 'k'}, {"╕", 'k'}, {"└", 'm'}, {"╚", 'm'}, {"╙", 'm'}, {"╘", 'm'},
      {"┘", 'j'}, {"╝", 'j'}, {"╜", 'j'}, {"╛", 'j'}, {"├", 't'}, {"╞", 't'}, {"╟", 't'}, {"╠", 't'},
      {"┤", 'u'}, {"╡", 'u'}, {"╢", 'u'}, {"╣", 'u'}, {"┬", 'w'}, {"╤", 'w'}, {"╥", 'w'}, {"╦", 'w'},
      {"┴", 'v'}, {"╧", 'v'}, {"╨", 'v'}, {"╩", 'v'}, {"┼", 'n'}, {"╪", 'n'}, {"╫", 'n'}, {"╬", 'n'},
  };
  int pieces = 0;
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<uint8_t>(code);
    const auto found = shapes.find(Cp437Utf8(byte));
    // The zero for other codes matters as much as the letters: the renderer takes any nonzero
    // result as a reason to switch to the DEC set.
    EXPECT_EQ(Cp437DecLine(byte), found == shapes.end() ? '\0' : found->second) << "code " << code;
    pieces += found != shapes.end();
  }
  // Two lines with two forms each and nine joints with four each make 4 + 36 = 40. The loop walks
  // the codes and not the map, so without this count a listed piece that no code draws would go
  // unnoticed.
  EXPECT_EQ(pieces, 40);
}

}  // namespace
}  // namespace velmora
