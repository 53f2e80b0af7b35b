/*
 * Checks the character set table from both ends: the names and options that lead to a set, and the
 * bytes each set sends for a code. The table tests loop over Charsets(), so a newly added row is
 * covered without a change there, while the tests of names and messages spell out the full list
 * and have to be extended by hand.
 */
#include "charset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dos_text.h"

namespace velmora {
namespace {

TEST(ParseCharset, KnowsTheThreeNamesInAnyCase) {
  EXPECT_EQ(ParseCharset("utf-8"), Charset::Utf8);
  EXPECT_EQ(ParseCharset("UTF8"), Charset::Utf8);
  EXPECT_EQ(ParseCharset("CP437"), Charset::Cp437);
  EXPECT_EQ(ParseCharset("ascii"), Charset::Ascii);
  // Near misses: a name cut short, one with a character too many and one with a trailing blank.
  // Matching is by the whole name, with no trimming and no prefixes.
  for (std::string_view bad : {"", "utf", "latin1", "cp4370", "ascii "}) {
    EXPECT_EQ(ParseCharset(bad), std::nullopt) << bad;
  }
}

TEST(TakeCharsetOption, RemovesTheOptionBeforeTheEndOfOptionsOnly) {
  std::string error;
  std::vector<std::string> args{"--charset=cp437", "X.CFG", "--charset=ascii", "--", "--charset=utf-8"};
  EXPECT_EQ(TakeCharsetOption(args, error), Charset::Ascii);  // the last one counts
  EXPECT_EQ(args, (std::vector<std::string>{"X.CFG", "--", "--charset=utf-8"}));
  EXPECT_EQ(error, "");

  // The same error string is used throughout. It stays empty up to the last case, so each check
  // also shows that a good call leaves it alone.
  args = {"X.CFG"};
  EXPECT_EQ(TakeCharsetOption(args, error), std::nullopt);
  EXPECT_EQ(args, std::vector<std::string>{"X.CFG"});
  EXPECT_EQ(error, "");

  // auto names no choice: it undoes an earlier one, and a later one wins over it.
  for (const auto& [given, chosen] : std::vector<std::pair<std::vector<std::string>, std::optional<Charset>>>{
           {{"--charset=cp437", "--charset=auto", "X.CFG"}, std::nullopt},
           {{"--charset=AUTO", "X.CFG"}, std::nullopt},
           {{"--charset=auto", "--charset=utf-8", "X.CFG"}, Charset::Utf8}}) {
    args = given;
    EXPECT_EQ(TakeCharsetOption(args, error), chosen) << given[0] << " " << given[1];
    EXPECT_EQ(args, std::vector<std::string>{"X.CFG"});
    EXPECT_EQ(error, "");
  }

  args = {"--charset=ebcdic", "X.CFG"};
  EXPECT_EQ(TakeCharsetOption(args, error), std::nullopt);
  EXPECT_EQ(error, "unknown character set \"ebcdic\" (use --charset=auto, utf-8, cp437 or ascii)");
}

TEST(CharsetOption, ListsEveryNameAsTheUsageTextsShowIt) {
  EXPECT_EQ(CharsetOption(), "--charset=auto|utf-8|cp437|ascii");
  EXPECT_EQ(CharsetNames(", ", " or "), "auto, utf-8, cp437 or ascii");
  EXPECT_EQ(ParseCharset("auto"), std::nullopt) << "auto is no character set of the table";
  EXPECT_TRUE(IsAutoCharset("Auto"));
  EXPECT_FALSE(IsAutoCharset("automatic"));
}

TEST(Charsets, EveryNameAndAliasParsesToItsOwnSetAndNoNameIsTwice) {
  std::set<std::string> names;
  for (const CharsetInfo& info : Charsets()) {
    // Addresses are compared, so InfoOf must return the table's own row and not an equal copy.
    EXPECT_EQ(&InfoOf(info.charset), &info);
    for (std::string_view name : {info.name, info.alias}) {
      if (name.empty()) continue;
      // Names are folded to capitals first because ParseCharset ignores case. Two names that
      // differ only in case would count as one, and the later row could never be reached by it.
      EXPECT_TRUE(names.insert(UpperCopy(name)).second) << name;
      EXPECT_EQ(ParseCharset(name), info.charset) << name;
    }
  }
}

TEST(AppendStreamGlyph, EachCharsetWritesItsOwnBytes) {
  // The codes are a frame corner, an accented letter, an arrow in the control range, the no-break
  // space and a plain letter. In the code page 437 row only the arrow is replaced, and 255 goes
  // out as it is.
  struct Case {
    Charset charset;
    std::string_view expected;
  } cases[] = {
      {Charset::Utf8, "┌é←\u00a0A"},
      {Charset::Cp437, "\xda\x82<\xff" "A"},  // the arrow is code 27, Escape to a terminal
      {Charset::Ascii, "+e< A"},
  };
  for (const Case& c : cases) {
    std::string out;
    for (int code : {218, 130, 27, 255, int{'A'}}) AppendStreamGlyph(out, static_cast<uint8_t>(code), c.charset);
    EXPECT_EQ(out, c.expected) << int(c.charset);
  }
  // No control byte in any charset, whatever the code.
  for (const CharsetInfo& info : Charsets()) {
    const Charset charset = info.charset;
    for (int code = 0; code < 256; ++code) {
      std::string out;
      AppendStreamGlyph(out, static_cast<uint8_t>(code), charset);
      // An assertion that ends the test, because out[0] is read further down.
      ASSERT_FALSE(out.empty());
      for (const char byte : out) {
        // Plain char may be signed. Without the cast, bytes from 128 up could be negative and fail
        // the comparison with 32.
        const auto c = static_cast<unsigned char>(byte);
        EXPECT_TRUE(c >= 32 && c != 127) << code << " in " << info.name;
      }
      if (charset == Charset::Ascii) {
        // The first byte is enough here, as each entry of the ASCII table is one byte long.
        EXPECT_LT(static_cast<unsigned char>(out[0]), 128) << code;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
