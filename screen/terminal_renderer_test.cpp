#include "terminal_renderer.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>

#include "printable.h"

namespace velmora {
namespace {

using test_support::Printable;

ScreenModel Blank(uint8_t attribute = kGreyOnBlack) {
  ScreenModel model;
  model.Fill(Cell{' ', attribute});
  return model;
}

// The bytes of one renderer call, appended to a string of their own.
std::string Render(TerminalRenderer& renderer, const ScreenModel& model) {
  std::string out;
  renderer.Render(out, model);
  return out;
}
std::string Begin(TerminalRenderer& renderer, bool alternateScreen, bool bracketedPaste = false) {
  std::string out;
  renderer.BeginScreen(out, alternateScreen, bracketedPaste);
  return out;
}
std::string End(TerminalRenderer& renderer, bool alternateScreen, const ScreenModel& model) {
  std::string out;
  renderer.EndScreen(out, alternateScreen, model);
  return out;
}
std::string Notice(TerminalRenderer& renderer, int columns, int rows) {
  std::string out;
  renderer.SizeNotice(out, columns, rows);
  return out;
}
std::string Restore(const TerminalRenderer& renderer, bool alternateScreen) {
  std::string out;
  renderer.RestoreAllModes(out, alternateScreen);
  return out;
}

// A renderer that has already drawn the model once, so the next render is a diff.
struct RendererAfterFirstFrame {
  explicit RendererAfterFirstFrame(ColorSupport colors, const ScreenModel& first) : renderer(colors) {
    Begin(renderer, false);
    Render(renderer, first);
  }
  TerminalRenderer renderer;
};

TEST(ComputeColorSupport, ChoosesFromTermAndColorterm) {
  struct Case {
    std::string_view term, colorterm;
    ColorSupport expected;
  } cases[] = {
      {"xterm-256color", "truecolor", ColorSupport::TrueColor},
      {"screen", "24bit", ColorSupport::TrueColor},
      {"xterm-256color", "", ColorSupport::Sixteen},
      {"screen-256color", "", ColorSupport::Sixteen},
      {"tmux-256color", "", ColorSupport::Sixteen},
      {"xterm", "", ColorSupport::Sixteen},
      {"rxvt-unicode", "", ColorSupport::Sixteen},
      {"linux", "", ColorSupport::Eight},
      {"vt100", "", ColorSupport::Eight},
      {"vt220", "", ColorSupport::Eight},
      {"", "", ColorSupport::Eight},
      {"linux", "yes", ColorSupport::Eight},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeColorSupport(c.term, c.colorterm), c.expected) << c.term << " / " << c.colorterm;
  }
}

TEST(TerminalRenderer, FirstFrameTakesTheScreenClearsAndDrawsEveryCell) {
  TerminalRenderer renderer(ColorSupport::Sixteen);
  EXPECT_EQ(Printable(Begin(renderer, true)), "\\e[?1049h\\e[?7l");
  ScreenModel model = Blank();
  model.At(1, 1).character = 218;
  const std::string frame = Render(renderer, model);
  EXPECT_EQ(Printable(frame.substr(0, 22)), "\\e[0m\\e[2J\\e[H\\e[37;40m┌");
  // Each row is addressed once and its 80 glyphs follow; the cursor goes home.
  EXPECT_NE(frame.find("\x1b[2H" + std::string(80, ' ') + "\x1b[3H"), std::string::npos);
  EXPECT_EQ(frame.substr(frame.size() - 88), "\x1b[25H" + std::string(80, ' ') + "\x1b[H");
  const std::size_t addresses = 3 + 8 * 4 + 16 * 5 + 3;
  EXPECT_EQ(frame.size(), 8 + 8 + addresses + 3 + 79 + 24 * 80);
}

TEST(TerminalRenderer, NothingChangedSendsNothing) {
  const ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  EXPECT_EQ(Render(r.renderer, model), "");
}

// A renderer looks only at the cells that the model marks as written since it
// last took the marks; marks taken since by another renderer, or carried by a
// copy made before the last take, say nothing, and every cell is compared.
TEST(TerminalRenderer, MarksCountOnlyForTheRendererThatTookThemLastFromThatModel) {
  ScreenModel model = Blank();
  TerminalRenderer first(ColorSupport::Sixteen), second(ColorSupport::Sixteen);
  Begin(first, false);
  Begin(second, false);
  Render(first, model);
  Render(second, model);
  model.At(10, 5).character = 'a';
  EXPECT_EQ(Printable(Render(second, model)), "\\e[5;10Ha\\e[H");
  model.At(20, 7).character = 'b';
  // The first renderer never saw the 'a': the second took the marks of it.
  EXPECT_EQ(Printable(Render(first, model)), "\\e[5;10Ha\\x0a\\x0a\\e[9Cb\\e[H");

  const ScreenModel copy = model;
  model.At(30, 9).character = 'c';
  EXPECT_EQ(Printable(Render(first, model)), "\\e[9;30Hc\\e[H");
  // The copy has no 'c' and no mark of one, but the terminal shows it.
  EXPECT_EQ(Printable(Render(first, copy)), "\\e[9;30H \\e[H");
  EXPECT_EQ(Render(first, copy), "");
}

TEST(TerminalRenderer, OneChangedCellIsAddressedWrittenAndTheCursorPutBack) {
  ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  model.At(10, 5).character = 'x';
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\e[5;10Hx\\e[H");
}

TEST(TerminalRenderer, CursorAlreadyInPlaceIsNotMoved) {
  ScreenModel model = Blank();
  model.column = 11;
  model.row = 5;
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  model.At(10, 5).character = 'x';
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x08x");
}

TEST(TerminalRenderer, ARunGoesOutWithOneAddressAndOneColourChange) {
  ScreenModel model = Blank();
  model.column = 4;
  model.row = 3;
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  for (int c = 1; c <= 3; ++c) model.At(c, 3) = Cell{static_cast<uint8_t>('a' + c - 1), 0x1E};
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0d\\e[93;44mabc");
}

TEST(TerminalRenderer, ASmallUnchangedGapIsResentAndALargeOneSkipped) {
  ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  model.At(2, 2).character = 'a';
  model.At(4, 2).character = 'b';   // one blank between: resent
  model.At(20, 2).character = 'c';  // far: moved over
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0a\\e[Ca b\\e[15Cc\\e[H");
}

// Unchanged cells between two changes in one colour are resent only while
// their glyphs are shorter than the move over them (ESC [ C, ESC [ n C).
TEST(TerminalRenderer, AGapIsResentOnlyWhenItsGlyphsAreShorterThanTheMove) {
  struct Case {
    std::string gap;         // the unchanged cells, code page 437, from column 3
    uint8_t gapAttribute;
    uint8_t afterAttribute;  // of the change after the gap
    std::string expected;
  };
  const Case cases[] = {
      {" ", 0x07, 0x07, "\\x0a\\e[Ca b\\e[H"},
      {"\x82", 0x07, 0x07, "\\x0a\\e[Ca\u00e9b\\e[H"},          // two bytes against three
      {"\xB3", 0x07, 0x07, "\\x0a\\e[Ca\\e[Cb\\e[H"},          // three bytes: no shorter
      {"xyz", 0x07, 0x07, "\\x0a\\e[Caxyzb\\e[H"},
      {"\xB3x", 0x07, 0x07, "\\x0a\\e[Ca\\e[2Cb\\e[H"},
      {"wxyz", 0x07, 0x07, "\\x0a\\e[Ca\\e[4Cb\\e[H"},
      {"x", 0x0E, 0x07, "\\x0a\\e[Ca\\e[Cb\\e[H"},              // the gap in other colours
      {"x", 0x07, 0x0E, "\\x0a\\e[Cax\\e[93mb\\e[H"},           // the change after it in other colours
  };
  for (const Case& c : cases) {
    ScreenModel model = Blank();
    for (std::size_t k = 0; k < c.gap.size(); ++k) {
      model.At(3 + static_cast<int>(k), 2) = Cell{static_cast<uint8_t>(c.gap[k]), c.gapAttribute};
    }
    RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
    model.At(2, 2).character = 'a';
    model.At(3 + static_cast<int>(c.gap.size()), 2) = Cell{'b', c.afterAttribute};
    EXPECT_EQ(Printable(Render(r.renderer, model)), c.expected) << "gap " << Printable(c.gap);
  }
}

// A blank shows only its background: one that differs from what the
// terminal has in its foreground alone is not sent, in any colour mode (an
// 8-colour terminal shows a bright foreground as bold, which a blank does
// not show either). Everything else that differs is.
TEST(TerminalRenderer, BlanksThatLookTheSameAreNotResent) {
  struct Case {
    const char* what;
    Cell before, after;
    bool sent;
  };
  const Case cases[] = {
      {"a blank in another foreground", {' ', 0x07}, {' ', 0x0F}, false},
      {"a blank in a dark foreground", {' ', 0x1F}, {' ', 0x10}, false},
      {"a blank on another background", {' ', 0x07}, {' ', 0x17}, true},
      {"a letter in another foreground", {'x', 0x07}, {'x', 0x0F}, true},
      {"a blank that was a letter", {'x', 0x07}, {' ', 0x07}, true},
      {"code 0, a glyph of its own, in another foreground", {0, 0x07}, {0, 0x0F}, true},
  };
  for (const ColorSupport colors : {ColorSupport::Eight, ColorSupport::Sixteen, ColorSupport::TrueColor}) {
    for (const Case& c : cases) {
      ScreenModel model = Blank();
      model.At(10, 5) = c.before;
      RendererAfterFirstFrame r(colors, model);
      model.At(10, 5) = c.after;
      EXPECT_EQ(Render(r.renderer, model).empty(), !c.sent) << c.what << ", mode " << static_cast<int>(colors);
    }
  }
  // The listing's second screen: every blank cleared in white where the
  // first screen's were grey. Only the text goes out.
  ScreenModel model = Blank(kGreyOnBlack);
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  model.Fill(Cell{' ', kWhiteOnBlack});
  model.At(1, 2) = Cell{'a', kWhiteOnBlack};
  model.At(2, 2) = Cell{'b', kWhiteOnBlack};
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0a\\e[97mab\\e[H");
  // A run ends at a blank that looks as before, and the next change is moved to.
  model.At(1, 3) = Cell{'c', kWhiteOnBlack};
  model.At(6, 3) = Cell{'d', kWhiteOnBlack};
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0a\\x0ac\\e[4Cd\\e[H");
}

// From where the terminal's cursor stands to the next changed cell, the
// fewest bytes of a VT100's moves, or the full address when nothing shorter.
TEST(TerminalRenderer, MovesTakeTheFewestBytes) {
  struct Case {
    int fromColumn, fromRow, toColumn, toRow;
    const char* move;
  };
  const Case cases[] = {
      {20, 5, 25, 5, "\\e[5C"},              // forward
      {20, 5, 21, 5, " "},                  // one cell in the terminal's colours: resent
      {20, 5, 18, 5, "\\x08\\x08"},          // back two: backspaces
      {20, 5, 15, 5, "\\e[5D"},              // back five
      {20, 5, 1, 5, "\\x0d"},                // to the row's start
      {60, 5, 3, 5, "\\x0d\\e[2C"},          // far back to a near column: return and forward
      {60, 5, 30, 5, "\\e[30D"},
      {20, 5, 20, 6, "\\x0a"},               // down, raw output: a line feed stays in its column
      {20, 5, 19, 7, "\\x0a\\x0a\\x08"},
      {20, 5, 20, 10, "\\e[5B"},             // down five
      {20, 5, 20, 4, "\\e[A"},               // up
      {20, 5, 1, 6, "\\x0a\\x0d"},
      {20, 5, 14, 6, "\\x0a\\e[6D"},         // the next row's value, as the listing has it
      {20, 5, 70, 20, "\\e[20;70H"},         // nothing shorter than the address
      {20, 5, 1, 1, "\\e[H"},
  };
  for (const Case& c : cases) {
    ScreenModel model = Blank();
    model.column = c.fromColumn;
    model.row = c.fromRow;
    RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
    model.At(c.toColumn, c.toRow).character = 'x';
    model.column = c.toColumn + 1;
    model.row = c.toRow;
    EXPECT_EQ(Printable(Render(r.renderer, model)), std::string(c.move) + "x")
        << c.fromColumn << "," << c.fromRow << " to " << c.toColumn << "," << c.toRow;
  }
}

TEST(TerminalRenderer, ColoursFollowTheModeOfTheTerminal) {
  struct Case {
    ColorSupport colors;
    uint8_t attribute;
    std::string_view expected;
  } cases[] = {
      {ColorSupport::Sixteen, 0x1E, "\\e[93;44m"},  // yellow on blue
      {ColorSupport::Sixteen, 0x4F, "\\e[97;41m"},  // white on red
      {ColorSupport::Sixteen, 0x36, "\\e[33;46m"},  // brown on cyan
      {ColorSupport::Sixteen, 0x08, "\\e[90m"},     // dark grey, background unchanged
      {ColorSupport::Eight, 0x1E, "\\e[1;33;44m"},
      {ColorSupport::Eight, 0x70, "\\e[30;47m"},
      {ColorSupport::TrueColor, 0x1E, "\\e[38;2;255;255;85;48;2;0;0;170m"},
      {ColorSupport::TrueColor, 0x06, "\\e[38;2;170;85;0m"},
  };
  for (const Case& c : cases) {
    ScreenModel model = Blank();
    model.column = 2;
    RendererAfterFirstFrame r(c.colors, model);
    model.At(1, 1) = Cell{'x', c.attribute};
    EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0d" + std::string(c.expected) + "x")
        << int(c.attribute);
  }
}

TEST(TerminalRenderer, EightColourTerminalLeavesBoldWithAReset) {
  ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Eight, model);
  model.At(1, 2) = Cell{'a', 0x0F};
  model.At(2, 2) = Cell{'b', 0x07};
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\x0a\\e[1ma\\e[0;37;40mb\\e[H");
}

TEST(TerminalRenderer, TheBottomRightCellIsWrittenWithAutowrapOff) {
  TerminalRenderer renderer(ColorSupport::Sixteen);
  EXPECT_NE(Begin(renderer, false).find("\x1b[?7l"), std::string::npos);
  ScreenModel model = Blank();
  Render(renderer, model);
  model.At(80, 25).character = '*';
  // After the last column the cursor position is not trusted: it is addressed again.
  EXPECT_EQ(Printable(Render(renderer, model)), "\\e[25;80H*\\e[H");
  EXPECT_EQ(Printable(End(renderer, false, model)), "\\e[0m\\e[H\\e[?7h\\e[?25h");
}

TEST(TerminalRenderer, EndingWithTheAlternateScreenLeavesIt) {
  TerminalRenderer renderer(ColorSupport::Sixteen);
  ScreenModel model = Blank();
  model.row = 25;
  EXPECT_EQ(Printable(End(renderer, true, model)), "\\e[0m\\e[?7h\\e[?1049l\\e[?25h");
  // A cursor at the start of an empty last row is where the prompt goes.
  EXPECT_EQ(Printable(End(renderer, false, model)), "\\e[0m\\e[25H\\e[?7h\\e[?25h");
}

TEST(TerminalRenderer, EndingBelowTextOnTheLastRowScrollsOnce) {
  TerminalRenderer renderer(ColorSupport::Sixteen);
  ScreenModel model = Blank();
  model.At(1, 25).character = 'x';
  model.row = 25;
  EXPECT_EQ(Printable(End(renderer, false, model)), "\\e[0m\\e[25H\\x0d\\x0a\\e[?7h\\e[?25h");
  model.At(1, 25).character = ' ';
  model.column = 5;  // mid-row: the prompt still goes below
  EXPECT_EQ(Printable(End(renderer, false, model)), "\\e[0m\\e[25H\\x0d\\x0a\\e[?7h\\e[?25h");
}

TEST(TerminalRenderer, ControlCodesInCellsGoOutAsGlyphs) {
  ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  const std::string hostile = "\x1b[2J\x07\x9b";
  for (std::size_t i = 0; i < hostile.size(); ++i) model.At(1 + static_cast<int>(i), 4).character = static_cast<uint8_t>(hostile[i]);
  const std::string out = Render(r.renderer, model);
  EXPECT_EQ(out, "\n\n\n←[2J•¢\x1b[H");
}

TEST(TerminalRenderer, SizeNoticeIsFollowedByAFullRedraw) {
  ScreenModel model = Blank();
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  EXPECT_EQ(Printable(Notice(r.renderer, 70, 20)),
            "\\e[0m\\e[H\\e[2J\\e[?7hVelmora Keep needs a terminal of at least 80x24; this one is 70x20.\\e[?7l");
  EXPECT_GT(Render(r.renderer, model).size(), 2000u);
}

// A menu highlight moving down one entry: a 21-cell bar goes back to white on
// magenta and the next 21 cells become yellow on blue.
TEST(TerminalRenderer, AHighlightMoveStaysWithinItsByteBudget) {
  ScreenModel model = Blank();
  for (int row = 5; row <= 12; ++row) {
    for (int column = 30; column <= 50; ++column) model.At(column, row) = Cell{'A', 0x5F};
  }
  for (int column = 30; column <= 50; ++column) model.At(column, 6).attribute = 0x1E;
  model.column = 51;
  model.row = 6;
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  for (int column = 30; column <= 50; ++column) {
    model.At(column, 6).attribute = 0x5F;
    model.At(column, 7).attribute = 0x1E;
  }
  model.row = 7;  // writing the new bar leaves the cursor after it
  const std::string out = Render(r.renderer, model);
  // Back along the old bar's row to its start, then a line down and back.
  EXPECT_EQ(Printable(out), "\\e[21D\\e[97;45m" + std::string(21, 'A') + "\\x0a\\e[21D\\e[93;44m" +
                                std::string(21, 'A'));
  EXPECT_LE(out.size(), 72u);
}


// The same bar moving up: the row that the cursor stands on goes out last,
// so its writing leaves the cursor in place and no move back follows.
TEST(TerminalRenderer, TheCursorsRowGoesOutLastSoTheCursorNeedsNoMoveBack) {
  ScreenModel model = Blank();
  for (int row = 5; row <= 12; ++row) {
    for (int column = 30; column <= 50; ++column) model.At(column, row) = Cell{'A', 0x5F};
  }
  for (int column = 30; column <= 50; ++column) model.At(column, 7).attribute = 0x1E;
  model.column = 51;
  model.row = 7;
  RendererAfterFirstFrame r(ColorSupport::Sixteen, model);
  for (int column = 30; column <= 50; ++column) {
    model.At(column, 6).attribute = 0x1E;
    model.At(column, 7).attribute = 0x5F;
  }
  model.row = 6;
  EXPECT_EQ(Printable(Render(r.renderer, model)), "\\e[21D\\e[97;45m" + std::string(21, 'A') +
                                                       "\\e[6;30H\\e[93;44m" + std::string(21, 'A'));
}

// A menu frame and an accented letter on a terminal without UTF-8.
ScreenModel FrameModel() {
  ScreenModel model = Blank();
  const std::string row = "\xda\xc4\xbf \x82\xcd";
  for (std::size_t i = 0; i < row.size(); ++i) model.At(static_cast<int>(i) + 1, 3).character = static_cast<uint8_t>(row[i]);
  model.At(1, 4).character = 0xb3;
  model.At(3, 4).character = 0xb3;
  return model;
}

TEST(TerminalRenderer, AsciiTerminalsDrawTheFrameThroughTheDecSet) {
  ScreenModel model = FrameModel();
  TerminalRenderer renderer(ColorSupport::Sixteen, {Charset::Ascii, true});
  Begin(renderer, false);
  Render(renderer, Blank());
  EXPECT_EQ(Printable(Render(renderer, model)), "\\x0a\\x0a\\e(0lqk\\e[C\\e(Be\\e(0q\\x0a\\x0dx\\e[Cx\\e[H");
  // Leaving the screen, or dying, puts the ASCII set back.
  EXPECT_EQ(Printable(End(renderer, true, model)), "\\e[0m\\e(B\\e[?7h\\e[?1049l\\e[?25h");
  EXPECT_EQ(Printable(Restore(renderer, true)), "\\e(B\\e[0m\\e[?7h\\e[?1049l\\e[?25h");
}

TEST(TerminalRenderer, EveryCharsetKeepsItsBytesAndNoControlReachesTheTerminal) {
  ScreenModel model = FrameModel();
  model.At(10, 3).character = 0x1b;  // the arrow glyph, an Escape byte on the terminal
  model.At(11, 3).character = 0x9b;  // the cent sign, a C1 CSI in Latin-1
  struct Case {
    TerminalGlyphs glyphs;
    std::string expected;
  } cases[] = {
      {{Charset::Ascii, false}, "\n\n+-+ e=   <c\n\r| |\x1b[H"},
      {{Charset::Cp437, false}, "\n\n\xda\xc4\xbf \x82\xcd   <\x9b\n\r\xb3 \xb3\x1b[H"},
      {{Charset::Utf8, false}, "\n\n┌─┐ é═   ←¢\n\r│ │\x1b[H"},
  };
  for (const Case& c : cases) {
    TerminalRenderer renderer(ColorSupport::Sixteen, c.glyphs);
    Begin(renderer, false);
    Render(renderer, Blank());
    const std::string out = Render(renderer, model);
    EXPECT_EQ(out, c.expected) << int(c.glyphs.charset) << ": " << Printable(out);
  }
}

TEST(TerminalRenderer, BracketedPasteIsTurnedOnWithTheScreenAndOffAtTheEnd) {
  TerminalRenderer renderer(ColorSupport::Sixteen);
  EXPECT_EQ(Printable(Begin(renderer, true, true)), "\\e[?1049h\\e[?7l\\e[?2004h");
  EXPECT_EQ(Printable(Restore(renderer, true)), "\\e[?2004l\\e[0m\\e[?7h\\e[?1049l\\e[?25h");
  EXPECT_EQ(Printable(End(renderer, true, Blank())), "\\e[0m\\e[?2004l\\e[?7h\\e[?1049l\\e[?25h");
  EXPECT_EQ(Printable(Begin(renderer, true)), "\\e[?1049h\\e[?7l");
}

TEST(ViewTopRow, Row25InViewWhileAnythingStandsThere) {
  ScreenModel model = Blank();
  model.row = 10;
  EXPECT_EQ(ViewTopRow(model), 1);
  model.At(1, 1).character = 'T';
  EXPECT_EQ(ViewTopRow(model), 1);
  model.At(40, 25).character = 'P';  // a prompt
  EXPECT_EQ(ViewTopRow(model), 2);
  model.At(40, 25).character = ' ';
  model.At(5, 25).attribute = kBlackOnGrey;  // an empty input field
  EXPECT_EQ(ViewTopRow(model), 2);
  model.row = 1;  // the user works on row 1
  EXPECT_EQ(ViewTopRow(model), 1);
  model = Blank();
  model.row = 25;  // the cursor waits on row 25
  EXPECT_EQ(ViewTopRow(model), 2);
}

TEST(TerminalRenderer, A24RowTerminalShowsRows2To25WhileRow25IsInUse) {
  ScreenModel model = Blank();
  for (int row = 1; row <= kScreenRows; ++row) model.At(1, row).character = static_cast<uint8_t>('A' + row - 1);
  model.At(1, 25).character = ' ';
  model.row = 12;
  model.column = 5;
  TerminalRenderer renderer(ColorSupport::Sixteen);
  Begin(renderer, false);
  renderer.SetTerminalRows(24);
  std::string out = Render(renderer, model);
  EXPECT_NE(out.find("\x1b[H\x1b[37;40mA"), std::string::npos) << Printable(out);  // row 1 on top
  EXPECT_NE(out.find("\x1b[24HX"), std::string::npos) << Printable(out);
  EXPECT_EQ(out.find("\x1b[25"), std::string::npos) << "nothing below row 24: " << Printable(out);
  EXPECT_TRUE(out.ends_with("\x1b[12;5H")) << Printable(out);

  // A prompt on row 25: the view moves down one row and everything is redrawn.
  model.At(1, 25).character = 'Y';
  model.row = 25;
  model.column = 2;
  out = Render(renderer, model);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << Printable(out);
  EXPECT_NE(out.find("\x1b[H\x1b[37;40mB"), std::string::npos) << Printable(out);  // row 2 on top
  EXPECT_NE(out.find("\x1b[24HY"), std::string::npos) << Printable(out);
  EXPECT_EQ(out.find('A'), std::string::npos) << Printable(out);
  EXPECT_TRUE(out.ends_with("\x1b[24;2H")) << Printable(out);
  // A cell changed in view goes to the row one higher.
  model.At(3, 10).character = 'z';
  EXPECT_EQ(Printable(Render(renderer, model)), "\\e[9;3Hz\\e[15B\\x08\\x08");

  // The terminal grows back to 25 rows: the whole model, row for row.
  renderer.SetTerminalRows(25);
  out = Render(renderer, model);
  EXPECT_NE(out.find("\x1b[H\x1b[37;40mA"), std::string::npos) << Printable(out);
  EXPECT_NE(out.find("\x1b[25HY"), std::string::npos) << Printable(out);
}


// Every one of the 256 codes in every character set: the terminal gets the
// renderer's own sequences and printable bytes only, ASCII stays below 0x80,
// and the DEC set is only ever on for line pieces.
TEST(TerminalRenderer, NoCodeReachesAnyTerminalAsAControl) {
  ScreenModel model = Blank();
  for (int code = 0; code < 256; ++code) model.At(code % kScreenColumns + 1, code / kScreenColumns + 1).character = static_cast<uint8_t>(code);
  // A line piece last, so that with the DEC lines only the end of the screen
  // can take the terminal out of the DEC set.
  model.At(kScreenColumns, kScreenRows).character = 0xC4;
  const TerminalGlyphs sets[] = {{Charset::Utf8, false}, {Charset::Cp437, false}, {Charset::Ascii, false},
                                 {Charset::Ascii, true}};
  for (const TerminalGlyphs& glyphs : sets) {
    SCOPED_TRACE(std::to_string(int(glyphs.charset)) + (glyphs.decLines ? " with DEC lines" : ""));
    TerminalRenderer renderer(ColorSupport::Sixteen, glyphs);
    Begin(renderer, true);
    std::string out;
    renderer.Render(out, model);
    const std::size_t frameEnd = out.size();
    renderer.EndScreen(out, true, model);
    // The end's bytes follow the frame's and give the terminal back.
    EXPECT_EQ(out.compare(frameEnd, 4, "\x1b[0m"), 0) << Printable(out.substr(frameEnd));
    EXPECT_TRUE(out.ends_with("\x1b[?7h\x1b[?1049l\x1b[?25h")) << Printable(out.substr(frameEnd));
    bool dec = false;
    std::string text;  // what is left once the sequences are taken out
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      if (c == 0x1b && i + 2 < out.size() && out[i + 1] == '(') {
        ASSERT_TRUE(out[i + 2] == '0' || out[i + 2] == 'B') << Printable(out.substr(i, 3));
        dec = out[i + 2] == '0';
        i += 2;
      } else if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == ';' || out[end] == '?')) ++end;
        ASSERT_LT(end, out.size());
        ASSERT_NE(std::string_view("HCmJhl").find(out[end]), std::string_view::npos) << Printable(out.substr(i, end - i + 1));
        i = end;
      } else {
        ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c);
        if (glyphs.charset == Charset::Ascii) {
          ASSERT_LT(c, 0x80);
        }
        if (dec) {
          ASSERT_NE(std::string_view("jklmnqtuvwx").find(static_cast<char>(c)), std::string_view::npos) << c;
        }
        text += static_cast<char>(c);
      }
    }
    EXPECT_FALSE(dec) << "the terminal is left in the DEC set";
    if (glyphs.charset == Charset::Cp437) {
      for (int code = 128; code < 256; ++code) EXPECT_NE(text.find(static_cast<char>(code)), std::string::npos) << code;
    }
  }
}

}  // namespace
}  // namespace velmora
