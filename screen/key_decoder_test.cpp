#include "key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "printable.h"

namespace velmora {

void PrintTo(const KeyEvent& key, std::ostream* os) {
  switch (key.kind) {
    case KeyEvent::Kind::Character: *os << "Char " << int(key.code); break;
    case KeyEvent::Kind::Extended: *os << "Extended " << int(key.code); break;
    case KeyEvent::Kind::Break: *os << "Break"; break;
    case KeyEvent::Kind::Pasted: *os << "Pasted " << int(key.code); break;
  }
}

namespace {

using Keys = std::vector<KeyEvent>;
constexpr KeyEvent X(uint8_t scan) { return KeyEvent::Extended(scan); }
constexpr KeyEvent C(uint8_t code) { return KeyEvent::Char(code); }
constexpr KeyEvent P(uint8_t code) { return KeyEvent::Pasted(code); }

Keys PastedText(std::string_view text) {
  Keys keys;
  for (char c : text) keys.push_back(P(static_cast<uint8_t>(c)));
  return keys;
}

Keys Concat(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds the input in one piece, then lets the escape wait run out.
Keys Decode(std::string_view input) {
  KeyDecoder decoder;
  decoder.Feed(input);
  decoder.TimePassed();
  Keys keys;
  while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  return keys;
}

using test_support::Printable;

struct Case {
  std::string_view input;
  Keys keys;
};

const Case kCases[] = {
    // Cursor keys, normal and application mode.
    {"\x1b[A", {X(72)}}, {"\x1b[B", {X(80)}}, {"\x1b[C", {X(77)}}, {"\x1b[D", {X(75)}},
    {"\x1bOA", {X(72)}}, {"\x1bOB", {X(80)}}, {"\x1bOC", {X(77)}}, {"\x1bOD", {X(75)}},
    // Home and End in all their forms.
    {"\x1b[H", {X(71)}}, {"\x1b[F", {X(79)}}, {"\x1bOH", {X(71)}}, {"\x1bOF", {X(79)}},
    {"\x1b[1~", {X(71)}}, {"\x1b[4~", {X(79)}}, {"\x1b[7~", {X(71)}}, {"\x1b[8~", {X(79)}},
    {"\x1b[2~", {X(82)}}, {"\x1b[3~", {X(83)}}, {"\x1b[5~", {X(73)}}, {"\x1b[6~", {X(81)}},
    // Function keys: xterm, VT220 style, Linux console.
    {"\x1bOP", {X(59)}}, {"\x1bOQ", {X(60)}}, {"\x1bOR", {X(61)}}, {"\x1bOS", {X(62)}},
    {"\x1b[11~", {X(59)}}, {"\x1b[14~", {X(62)}}, {"\x1b[15~", {X(63)}}, {"\x1b[17~", {X(64)}},
    {"\x1b[21~", {X(68)}}, {"\x1b[23~", {X(133)}}, {"\x1b[24~", {X(134)}},
    {"\x1b[[A", {X(59)}}, {"\x1b[[B", {X(60)}}, {"\x1b[[E", {X(63)}},
    // xterm modifiers.
    {"\x1b[1;5D", {X(115)}}, {"\x1b[1;5C", {X(116)}}, {"\x1b[1;5H", {X(119)}},
    {"\x1b[1;5F", {X(117)}}, {"\x1b[5;5~", {X(132)}}, {"\x1b[6;5~", {X(118)}},
    {"\x1b[1;2P", {X(84)}}, {"\x1b[20;2~", {X(92)}}, {"\x1b[21;2~", {X(93)}},
    {"\x1b[1;5P", {X(94)}}, {"\x1b[21;5~", {X(103)}}, {"\x1b[1;3P", {X(104)}},
    {"\x1b[21;3~", {X(113)}}, {"\x1b[1;2A", {X(72)}}, {"\x1bO5D", {X(115)}},
    {"\x1b[1;6D", {}}, {"\x1b[1;9A", {}},
    // rxvt suffixes and lower-case finals.
    {"\x1b[7^", {X(119)}}, {"\x1b[8^", {X(117)}}, {"\x1b[5^", {X(132)}}, {"\x1b[11^", {X(94)}},
    {"\x1b[7$", {X(71)}}, {"\x1b[2@", {}}, {"\x1bOd", {X(115)}}, {"\x1bOc", {X(116)}},
    {"\x1b[a", {X(72)}}, {"\x1b[d", {X(75)}},
    // Escape typed ahead of a key that begins no sequence: both keys, as
    // close together as they come. Only an ESC before a sequence is Alt.
    {"\x1bx", {C(27), C('x')}}, {"\x1bn", {C(27), C('n')}}, {"\x1bM", {C(27), C('M')}},
    {"\x1b" "1", {C(27), C('1')}}, {"\x1b ", {C(27), C(' ')}}, {"\x1b\x7f", {C(27), C(8)}},
    {"\x1b\t", {C(27), C(9)}}, {"\x1b]", {C(27), C(']')}}, {"\x1bPq", {C(27), C('P'), C('q')}},
    {"\x1b\xc3\xa9", {C(27), C(130)}}, {"\x1b\x1bn", {C(27), C(27), C('n')}},
    {"\x1b\x1b\x1b", {C(27), C(27), C(27)}}, {"\x1bn\x1b[A", {C(27), C('n'), X(72)}},
    {"\x1b\x1b[D", {X(155)}}, {"\x1b\x1bOA", {X(152)}},
    // A lone Escape and its neighbours; ESC [ and ESC O with nothing after
    // them were typed too.
    {"\x1b", {C(27)}}, {"\x1b\x1b", {C(27), C(27)}}, {"\x1b\r", {C(27), C(13)}},
    {"\x1bO", {C(27), C('O')}}, {"\x1b[", {C(27), C('[')}}, {"\x1b\x1b[", {C(27), C(27), C('[')}},
    // Unknown sequences vanish whole, and what follows them counts.
    {"\x1b[?1;2ca", {C('a')}}, {"\x1b[99~b", {C('b')}}, {"\x1b[200~", {}},
    {"\x1bOzf", {C('f')}}, {"\x1b[1:2Ag", {C('g')}},
    // A cursor position report from row 2 down is no key (an answer that
    // came late); from row 1 it is xterm's F3 with a modifier.
    {"\x1b[2;3Ra", {C('a')}}, {"\x1b[25;80R", {}}, {"\x1b[1;2R", {X(86)}}, {"\x1b[R", {X(61)}},
    {"\x1b[12;13;14;15;16Ah", {C('h')}}, {"\x1b[1 qi", {C('i')}},
    // A control byte cuts a sequence off and counts itself.
    {"\x1b[1\r", {C(13)}}, {"\x1b[\x1b[A", {X(72)}},
    // Plain bytes.
    {"a", {C('a')}}, {"\x7f", {C(8)}}, {"\x08", {C(8)}}, {"\n", {C(13)}}, {"\r", {C(13)}},
    {"\x03", {C(3)}}, {"\t", {C(9)}}, {std::string_view("\0", 1), {X(3)}},
    // UTF-8 to CP437; what CP437 lacks and what is not UTF-8 is dropped.
    {"\xc3\xa9", {C(130)}}, {"\xe2\x94\x80", {C(196)}}, {"\xc3\x87z", {C(128), C('z')}},
    {"\xe2\x82\xac", {}}, {"\xe2\x86\x90", {}}, {"\xf0\x9f\x98\x80", {}},
    {"\x80" "a", {C('a')}}, {"\xc3" "a", {C('a')}}, {"\xc0\xa9", {}}, {"\xed\xa0\x80", {}},
    {"\xff", {}}, {"\xe2\x94", {}},
    // The keypad in application mode.
    {"\x1bOM", {C(13)}}, {"\x1bOp", {C('0')}}, {"\x1bOy", {C('9')}}, {"\x1bOk", {C('+')}},
    {"\x1b[Z", {X(15)}},
    // Enter as a telnet caller sends it: CR LF and CR NUL are one Enter; a
    // lone LF is Enter, as from a pipe.
    {"\r\n", {C(13)}}, {std::string_view("\r\0", 2), {C(13)}}, {"7\r\n", {C('7'), C(13)}},
    {"\r\n\r\n", {C(13), C(13)}}, {"\r\n\n", {C(13), C(13)}}, {"\n\n", {C(13), C(13)}},
    {"\n\r", {C(13), C(13)}}, {"\r\r\n", {C(13), C(13)}}, {"\r\na", {C(13), C('a')}},
    {"\x1b\r\n", {C(27), C(13)}}, {"\x1b[1\r\n", {C(13)}}, {"\ra\n", {C(13), C('a'), C(13)}},
    // The ANSI-BBS keys; with a number they are no key.
    {"\x1b[K", {X(79)}}, {"\x1b[V", {X(73)}}, {"\x1b[U", {X(81)}}, {"\x1b[@", {X(82)}},
    {"\x1b[2K", {}}, {"\x1b\x1b[K", {X(159)}},
};

TEST(KeyDecoder, DecodesEachSequenceFedInOnePiece) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Decode(c.input), c.keys) << "input: " << Printable(c.input);
  }
}

TEST(KeyDecoder, DecodesTheSameWhenTheBytesArriveOneAtATime) {
  for (const Case& c : kCases) {
    KeyDecoder decoder;
    for (char byte : c.input) decoder.Feed(static_cast<uint8_t>(byte));
    decoder.TimePassed();
    Keys keys;
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    EXPECT_EQ(keys, c.keys) << "input: " << Printable(c.input);
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilTimePasses) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_TRUE(decoder.Waiting());
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("[");
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("1;5");
  EXPECT_TRUE(decoder.Waiting());
  decoder.Feed("C");
  EXPECT_FALSE(decoder.Waiting());
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), X(116));
}

TEST(KeyDecoder, EscapeIsAKeyOnlyOnceTheWaitRunsOut) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.HasKey());
  decoder.TimePassed();
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), C(27));
  EXPECT_FALSE(decoder.Waiting());
  // After the wait, a bracket is a typed character, not the start of a sequence.
  decoder.Feed("[A");
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), C('['));
  EXPECT_EQ(decoder.TakeKey(), C('A'));
}

TEST(KeyDecoder, ATruncatedSequenceIsDroppedAndTypingGoesOn) {
  for (std::string_view cut : {"\x1b[1;", "\x1b[2", "\x1b[?", "\x1b[[", "\x1bO5", "\x1b\x1b[1", "\xe2\x94"}) {
    KeyDecoder decoder;
    decoder.Feed(cut);
    decoder.TimePassed();
    EXPECT_FALSE(decoder.HasKey()) << Printable(cut);
    decoder.Feed("k");
    ASSERT_TRUE(decoder.HasKey()) << Printable(cut);
    EXPECT_EQ(decoder.TakeKey(), C('k')) << Printable(cut);
  }
}

// Escape and the key typed after it come out as both keys however the
// bytes are split, and whether or not the escape wait ran out between the
// pieces: "\x1b\x1bn" leaves a form, reaches the save prompt and answers No.
TEST(KeyDecoder, EscapeTypedAheadOfAKeyGivesBothKeysInAnySplit) {
  const Case cases[] = {
      {"\x1b\x1bn", {C(27), C(27), C('n')}},
      {"\x1bn", {C(27), C('n')}},
      {"\x1b\ry", {C(27), C(13), C('y')}},
      {"\x1bx\x1b", {C(27), C('x'), C(27)}},
      {"a\x1b\x1b\x1bZ", {C('a'), C(27), C(27), C(27), C('Z')}},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      for (const bool waitRanOut : {false, true}) {
        KeyDecoder decoder;
        decoder.Feed(c.input.substr(0, cut));
        if (waitRanOut) decoder.TimePassed();
        decoder.Feed(c.input.substr(cut));
        decoder.TimePassed();
        Keys keys;
        while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
        EXPECT_EQ(keys, c.keys) << Printable(c.input) << " cut after " << cut << (waitRanOut ? ", then the wait" : "");
      }
    }
  }
}

TEST(KeyDecoder, SeveralKeysInOneReadComeOutInOrder) {
  EXPECT_EQ(Decode("\x1b[A\x1b[Bx\x1bOP\r"), (Keys{X(72), X(80), C('x'), X(59), C(13)}));
}


// A bracketed paste is text: whatever it holds, only characters come out,
// and the keys around it stay keys.
TEST(KeyDecoder, ABracketedPasteGivesPastedCharactersOnly) {
  const Case cases[] = {
      {"\x1b[200~abc\x1b[201~d", Concat(PastedText("abc"), {C('d')})},
      // Escape sequences, line ends and other controls inside are no keys.
      // (An ESC and the byte after it go together.)
      {"\x1b[200~a\x1b[Ab\r\nc\x1b\x1b" "d\x1bOPe\x1b]\x07" "f\tg\x08\x7f\x1b[201~", PastedText("abcefg")},
      // UTF-8 is typed into code page 437 as usual.
      {"\x1b[200~\xc3\xa9\xe2\x82\xac\x1b[201~", {P(130)}},
      // A lone Escape inside the paste is dropped, not an Escape key.
      {"\x1b[200~x\x1b", {P('x')}},
      // Ctrl-C still stops, so a paste that never ends cannot hold the program.
      {"\x1b[200~a\x03" "b", {P('a'), C(3), P('b')}},
      // An end without a start, and a NUL outside, are what they always were.
      {"\x1b[201~a", {C('a')}},
      {"\x1b[200~\x1b[201~\x1b[A", {X(72)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.input), c.keys) << "input: " << Printable(c.input);
    KeyDecoder decoder;  // the same, one byte at a time
    for (char byte : c.input) decoder.Feed(static_cast<uint8_t>(byte));
    decoder.TimePassed();
    Keys keys;
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    EXPECT_EQ(keys, c.keys) << "bytewise: " << Printable(c.input);
  }
  KeyDecoder decoder;
  decoder.Feed("\x1b[200~ab");
  EXPECT_TRUE(decoder.Pasting());
  decoder.Feed("\x1b[20");
  EXPECT_TRUE(decoder.Pasting());
  decoder.Feed("1~");
  EXPECT_FALSE(decoder.Pasting());
}

TEST(KeyDecoder, OneByteSetsGiveTheirCodePage437Codes) {
  HighByteCodes latin1;
  latin1.fill(-1);
  latin1[0xe9 - 0x80] = 130;  // e acute
  latin1[0xc7 - 0x80] = 128;  // C cedilla
  struct SetCase {
    bool cp437;
    std::string_view input;
    Keys keys;
  } cases[] = {
      {true, "\x82\xda\xff\x9b" "a", {C(130), C(218), C(255), C(155), C('a')}},
      {true, "\x1b[A\x82", {X(72), C(130)}},
      {true, "\x1b[200~\x82\x1b[201~", {P(130)}},
      {false, "\xe9\xc7\xa4z", {C(130), C(128), C('z')}},  // the currency sign has no code
      {false, "\xc3\xa9", {}},                                // UTF-8 means nothing here
  };
  for (const SetCase& c : cases) {
    KeyDecoder decoder;
    decoder.ReadOneByteSet(c.cp437 ? KeyDecoder::Cp437Bytes() : latin1);
    decoder.Feed(c.input);
    decoder.TimePassed();
    Keys keys;
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    EXPECT_EQ(keys, c.keys) << Printable(c.input);
  }
}

TEST(KeyDecoder, ACtrlCAnywhereInTheQueueIsSeenAndDropKeysForgetsAll) {
  KeyDecoder decoder;
  decoder.Feed(std::string(2000, 'x'));
  EXPECT_FALSE(decoder.BreakWaiting());
  decoder.Feed("y\x03z");
  EXPECT_TRUE(decoder.BreakWaiting());
  EXPECT_EQ(decoder.KeysWaiting(), 2003u);
  for (int i = 0; i < 2001; ++i) decoder.TakeKey();
  EXPECT_TRUE(decoder.BreakWaiting());
  EXPECT_EQ(decoder.TakeKey(), C(3));
  EXPECT_FALSE(decoder.BreakWaiting());
  decoder.Feed("\x03");
  decoder.DropKeys();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_FALSE(decoder.BreakWaiting());
}

TEST(ParseEscapeDelay, TakesMillisecondsAndIgnoresWhatIsNotANumber) {
  EXPECT_EQ(ParseEscapeDelay("100"), 100);
  EXPECT_EQ(ParseEscapeDelay("0"), 0);
  EXPECT_EQ(ParseEscapeDelay("60000"), 60000);
  for (const char* bad : {"", "60001", "-5", "1e3", "25ms", " 25", "99999999999999999999"}) {
    EXPECT_EQ(ParseEscapeDelay(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseEscapeDelay(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velmora
