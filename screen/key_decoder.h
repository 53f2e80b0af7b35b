// Turns the bytes that a terminal sends for its keys into DOS key events.
//
// The decoder is pure: it is fed bytes as they arrive and told when the
// escape wait has run out, and it never reads a clock or a file itself.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "console.h"
#include "utf8.h"

namespace velmora {

// How long a lone ESC waits for the rest of a sequence before it counts as the
// Escape key. Terminals send a whole sequence in one write, so a short wait is
// enough, and Escape still feels immediate.
inline constexpr int kEscapeWaitMilliseconds = 30;

// The escape wait that ESCDELAY asks for, in milliseconds as curses reads it:
// digits only, at most 60000. Nothing for an unset, empty or malformed value,
// which leaves the default.
std::optional<int> ParseEscapeDelay(const char* value);

// The code page 437 code for each byte 0x80-0xFF of a one-byte character set,
// or -1 where the set has no character that code page 437 shows.
using HighByteCodes = std::array<int16_t, 128>;

class KeyDecoder {
 public:
  // Typed characters beyond ASCII arrive as UTF-8 (the default), or one byte
  // each in the terminal's own one-byte set (code page 437 is the identity).
  void ReadUtf8();
  void ReadOneByteSet(const HighByteCodes& codes);
  static HighByteCodes Cp437Bytes();

  // A CR gives Enter and takes the LF or NUL of the byte right after it
  // along, however late that byte comes (a telnet link may split the pair);
  // a lone LF is Enter too. An ESC that no [ or O follows is the Escape key
  // and the next byte a key of its own, however close they come: a caller's
  // terminal sends Escape as a key, and keys typed ahead arrive together.
  void Feed(std::string_view bytes);
  void Feed(uint8_t byte);

  // No byte came within the escape wait: a pending ESC becomes Escape (and
  // ESC [ or ESC O with nothing after them Escape and that key), and a
  // cut-off sequence or character is dropped whole.
  void TimePassed();

  // A sequence or character has begun and is not yet complete; the caller
  // waits kEscapeWaitMilliseconds for more bytes and then calls TimePassed.
  bool Waiting() const { return state_ != State::Ground; }

  bool HasKey() const { return !keys_.empty(); }
  // The oldest decoded key; HasKey() must be true.
  KeyEvent TakeKey();
  // How many keys wait; a Ctrl-C (code 3) waits among them.
  std::size_t KeysWaiting() const { return keys_.size(); }
  bool BreakWaiting() const { return breaksWaiting_ > 0; }
  // Forgets every decoded key: after a Ctrl-C, nothing typed before it counts.
  void DropKeys();

  // Inside a bracketed paste (ESC [ 200 ~ to ESC [ 201 ~) the text comes out
  // as Pasted characters; its control bytes and escape sequences are no keys.
  bool Pasting() const { return pasting_; }

 private:
  enum class State : uint8_t {
    Ground,
    Escape,        // ESC seen
    EscapeEscape,  // ESC ESC seen: an Alt prefix to a sequence, or two Escapes
    Csi,           // ESC [ and parameters so far
    LinuxFunction, // ESC [ [ : the Linux console's F1-F5
    Ss3,           // ESC O and an optional modifier digit
    Utf8,          // inside a multi-byte character
  };

  void Step(uint8_t byte);
  void Ground(uint8_t byte);
  void AfterEscape(uint8_t byte);
  void InCsi(uint8_t byte);
  void InSs3(uint8_t byte);
  void InUtf8(uint8_t byte);
  void FinishCsi(uint8_t final);
  // An extended key with its xterm modifier number (1 none, 2 Shift, 3 Alt, 5 Ctrl).
  void Key(int key, int modifier);
  void Emit(KeyEvent key);
  // A typed character, or a pasted one inside a paste.
  void Typed(uint8_t code) { Emit(pasting_ ? KeyEvent::Pasted(code) : KeyEvent::Char(code)); }
  void Reset();

  State state_ = State::Ground;
  bool alt_ = false;        // an ESC came before the sequence
  bool csiPrivate_ = false; // the parameters began with < = > or ?
  bool csiOverlong_ = false;
  static constexpr int kMaxParameters = 4;
  int parameters_[kMaxParameters] = {};
  int parameterCount_ = 0;
  int ss3Modifier_ = 0;
  Utf8Decoder utf8Decoder_;
  bool utf8_ = true;
  HighByteCodes highBytes_{};
  bool pasting_ = false;
  bool afterCr_ = false;     // the last byte was a CR that gave Enter
  std::size_t breaksWaiting_ = 0;
  std::deque<KeyEvent> keys_;
};

}  // namespace velmora
