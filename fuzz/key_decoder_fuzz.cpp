// libFuzzer target: the key decoder on byte streams cut into pieces, with
// "time passed" events between some of them.
//
// Byte 0 picks the mode and bytes 1-4 seed the cuts. In the raw mode the rest
// is an arbitrary byte stream; in the key mode each further byte picks one key
// as a terminal sends it, so the keys that must come out are known.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "key_decoder.h"

namespace {

using velmora::KeyDecoder;
using velmora::KeyEvent;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every extended code that a PC keyboard BIOS can deliver: Ctrl-@, Shift-Tab, the Alt
// letters, the function keys in their four forms, the cursor block in its
// Ctrl and Alt forms, and the Alt digits.
bool IsDosExtendedCode(uint8_t code) {
  return code == 3 || code == 15 || (code >= 16 && code <= 25) || (code >= 30 && code <= 38) ||
         (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || (code >= 71 && code <= 73) ||
         code == 75 || code == 77 || (code >= 79 && code <= 165);
}

void RequireValid(const KeyEvent& key) {
  if (key.kind == KeyEvent::Kind::Character) {
    // A typed 0 would pose as the start of an extended key.
    Require(key.code != 0);
  } else if (key.kind == KeyEvent::Kind::Pasted) {
    // Pasted text is characters, never a control.
    Require(key.code >= 32 && key.code != 127);
  } else {
    Require(key.kind == KeyEvent::Kind::Extended);
    Require(IsDosExtendedCode(key.code));
  }
}

void Drain(KeyDecoder& decoder, std::vector<KeyEvent>& out) {
  while (decoder.HasKey()) {
    out.push_back(decoder.TakeKey());
    RequireValid(out.back());
  }
}

// A small generator for the cut points, seeded from the input.
struct Cuts {
  uint32_t state;
  // 1 to 8 bytes, often 1, so that sequences are split everywhere.
  std::size_t NextLength() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 1 + (state % 8 < 4 ? 0 : state % 8);
  }
  bool Coin() { return (NextLength() & 1) != 0; }
};

std::vector<KeyEvent> DecodeWhole(std::string_view stream) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  decoder.Feed(stream);
  Drain(decoder, keys);
  decoder.TimePassed();
  Drain(decoder, keys);
  Require(!decoder.Waiting());
  return keys;
}

// timeMode 0: no time passes between pieces; 1: time passes only where the
// decoder waits for nothing; 2: time passes after any piece.
std::vector<KeyEvent> DecodeInPieces(std::string_view stream, Cuts cuts, int timeMode) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t length = std::min(cuts.NextLength(), stream.size() - at);
    decoder.Feed(stream.substr(at, length));
    at += length;
    Drain(decoder, keys);
    if ((timeMode == 1 && !decoder.Waiting()) || (timeMode == 2 && cuts.Coin())) {
      decoder.TimePassed();
      Drain(decoder, keys);
      Require(!decoder.Waiting());
    }
  }
  decoder.TimePassed();
  Drain(decoder, keys);
  Require(!decoder.Waiting());
  return keys;
}

void FuzzRawBytes(std::string_view stream, Cuts cuts) {
  const std::vector<KeyEvent> whole = DecodeWhole(stream);
  // However the bytes are cut up, the same keys come out, as long as the
  // pieces arrive within the escape wait of each other.
  Require(DecodeInPieces(stream, cuts, 0) == whole);
  // Time that passes while no sequence is open changes nothing.
  Require(DecodeInPieces(stream, cuts, 1) == whole);
  // A wait that runs out inside a sequence may lose it, but never makes an
  // invalid key (checked while draining) and never leaves the decoder stuck.
  DecodeInPieces(stream, cuts, 2);
}

// A key as a terminal sends it and what the program must receive for it.
struct TerminalKey {
  std::string_view bytes;
  std::vector<KeyEvent> keys;
  // The Escape key alone is only known as such once the wait has run out.
  bool needsWait = false;
};

KeyEvent C(uint8_t code) { return KeyEvent::Char(code); }
KeyEvent X(uint8_t code) { return KeyEvent::Extended(code); }
KeyEvent P(uint8_t code) { return KeyEvent::Pasted(code); }

const std::vector<TerminalKey>& TerminalKeys() {
  static const std::vector<TerminalKey> table = {
      {"a", {C('a')}},
      {"Q", {C('Q')}},
      {" ", {C(' ')}},
      {"7", {C('7')}},
      {"[", {C('[')}},
      {"O", {C('O')}},
      {"~", {C('~')}},
      {"\r", {C(13)}},
      {"\n", {C(13)}},
      {"\r\n", {C(13)}},  // the telnet newline
      {"\x7f", {C(8)}},
      {"\x08", {C(8)}},
      {"\t", {C(9)}},
      {"\xc3\xa9", {C(130)}},      // é
      {"\xe2\x94\x80", {C(196)}},  // ─
      {"\x1b", {C(27)}, true},
      {"\x1b[A", {X(72)}},
      {"\x1b[B", {X(80)}},
      {"\x1b[C", {X(77)}},
      {"\x1b[D", {X(75)}},
      {"\x1bOA", {X(72)}},
      {"\x1bOB", {X(80)}},
      {"\x1bOC", {X(77)}},
      {"\x1bOD", {X(75)}},
      {"\x1b[H", {X(71)}},
      {"\x1b[F", {X(79)}},
      {"\x1bOH", {X(71)}},
      {"\x1bOF", {X(79)}},
      {"\x1b[1~", {X(71)}},
      {"\x1b[4~", {X(79)}},
      {"\x1b[7~", {X(71)}},
      {"\x1b[8~", {X(79)}},
      {"\x1b[2~", {X(82)}},
      {"\x1b[3~", {X(83)}},
      {"\x1b[5~", {X(73)}},
      {"\x1b[6~", {X(81)}},
      {"\x1bOP", {X(59)}},
      {"\x1bOS", {X(62)}},
      {"\x1b[11~", {X(59)}},
      {"\x1b[[A", {X(59)}},
      {"\x1b[[E", {X(63)}},
      {"\x1b[21~", {X(68)}},
      {"\x1b[1;5A", {X(141)}},
      {"\x1b[1;5D", {X(115)}},
      {"\x1bq", {C(27), C('q')}},  // Escape typed ahead of a letter
      {"\x1b[Z", {X(15)}},
      // The ANSI-BBS keys: End, Page Up, Page Down, Insert.
      {"\x1b[K", {X(79)}},
      {"\x1b[V", {X(73)}},
      {"\x1b[U", {X(81)}},
      {"\x1b[@", {X(82)}},
      {std::string_view("\0", 1), {X(3)}},  // Ctrl-@
      // A bracketed paste: its text as pasted characters, its controls no keys.
      {"\x1b[200~h\xc3\xa9\x1b[A\r\x1b[201~", {P('h'), P(130)}},
      {"\x1b]", {C(27), C(']')}},
      // Terminal replies that are no keys at all.
      {"\x1b[?1;2c", {}},
      {"\x1b[2;2R", {}},  // a cursor position report that came late
      {"\x1b[>0;95;0c", {}},
  };
  return table;
}

// The keys are sent one after the other, cut anywhere within a key but with
// time passing only between keys. No byte of a sequence may come out as a
// typed character, and every key must come out as itself.
void FuzzTerminalKeys(const uint8_t* data, std::size_t size, Cuts cuts) {
  const auto& table = TerminalKeys();
  std::string stream;
  std::vector<std::size_t> waitsAfter;  // stream lengths after which time passes
  std::vector<KeyEvent> expected;
  bool afterCr = false;
  for (std::size_t i = 0; i < size; ++i) {
    const TerminalKey& key = table[data[i] % table.size()];
    stream += key.bytes;
    // An LF or NUL right after a CR is part of that Enter, as in telnet.
    const bool absorbed = afterCr && (key.bytes == "\n" || key.bytes == std::string_view("\0", 1));
    if (!absorbed) expected.insert(expected.end(), key.keys.begin(), key.keys.end());
    afterCr = key.bytes == "\r";
    if (key.needsWait || (data[i] & 0x80) != 0) waitsAfter.push_back(stream.size());
  }

  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  std::size_t at = 0;
  std::size_t nextWait = 0;
  while (at < stream.size()) {
    std::size_t length = std::min(cuts.NextLength(), stream.size() - at);
    if (nextWait < waitsAfter.size()) length = std::min(length, waitsAfter[nextWait] - at);
    decoder.Feed(std::string_view(stream).substr(at, length));
    at += length;
    Drain(decoder, keys);
    if (nextWait < waitsAfter.size() && waitsAfter[nextWait] == at) {
      ++nextWait;
      decoder.TimePassed();
      Drain(decoder, keys);
    }
  }
  decoder.TimePassed();
  Drain(decoder, keys);
  Require(!decoder.Waiting());
  Require(keys == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  Cuts cuts{static_cast<uint32_t>(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24) | 1u};
  if ((data[0] & 1) == 0) {
    FuzzRawBytes(std::string_view(reinterpret_cast<const char*>(data + 5), size - 5), cuts);
  } else {
    FuzzTerminalKeys(data + 5, size - 5, cuts);
  }
  return 0;
}
