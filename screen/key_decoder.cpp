#include "key_decoder.h"

#include "cp437.h"

namespace velmora {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr KeyEvent kEscapeKey = KeyEvent::Char(kEsc);

// The keys that terminals send as sequences, in the order of the table below.
enum Named : int { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kF1 };

// DOS scan codes per key: plain, Shift, Ctrl, Alt. 0 means DOS has no code
// for that combination and the key is swallowed. Shift on the cursor block
// gives the plain key, as on a PC with the grey keys.
struct KeyCodes {
  uint8_t plain, shift, ctrl, alt;
};
constexpr KeyCodes kKeyCodes[] = {
    {72, 72, 141, 152},   // Up
    {80, 80, 145, 160},   // Down
    {75, 75, 115, 155},   // Left
    {77, 77, 116, 157},   // Right
    {71, 71, 119, 151},   // Home
    {79, 79, 117, 159},   // End
    {73, 73, 132, 153},   // PgUp
    {81, 81, 118, 161},   // PgDn
    {82, 82, 146, 162},   // Ins
    {83, 83, 147, 163},   // Del
    {59, 84, 94, 104},    {60, 85, 95, 105},  {61, 86, 96, 106},  {62, 87, 97, 107},
    {63, 88, 98, 108},    {64, 89, 99, 109},  {65, 90, 100, 110}, {66, 91, 101, 111},
    {67, 92, 102, 112},   {68, 93, 103, 113},  // F1-F10
    {133, 135, 137, 139}, {134, 136, 138, 140},  // F11, F12
};

// The key of "ESC [ n ~" (xterm, screen, the Linux console, rxvt), or -1.
//   ESC [ 3 ~ -> Delete,  ESC [ 1 7 ; 5 ~ -> F6 with Ctrl
int TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: case 24: return kF1 + 10 + (n - 23);
    default: return -1;
  }
}

// The key of a letter final: ESC [ A, ESC O A, ESC [ 1 ; 5 D and so on, or -1.
int LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': case 'Q': case 'R': case 'S': return kF1 + (final - 'P');
    default: return -1;
  }
}

// rxvt's lower-case finals: ESC [ a is Shift-Up, ESC O a is Ctrl-Up.
int RxvtArrow(uint8_t final) {
  switch (final) {
    case 'a': return kUp;
    case 'b': return kDown;
    case 'c': return kRight;
    case 'd': return kLeft;
    default: return -1;
  }
}

constexpr int kModShift = 2, kModAlt = 3, kModCtrl = 5;

}  // namespace

std::optional<int> ParseEscapeDelay(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  int ms = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    ms = ms * 10 + (*p - '0');
    if (ms > 60000) return std::nullopt;
  }
  return ms;
}

void KeyDecoder::ReadUtf8() { utf8_ = true; }

void KeyDecoder::ReadOneByteSet(const HighByteCodes& codes) {
  utf8_ = false;
  highBytes_ = codes;
}

HighByteCodes KeyDecoder::Cp437Bytes() {
  HighByteCodes codes{};
  for (std::size_t i = 0; i < 128; ++i) codes[i] = static_cast<int16_t>(128 + i);
  return codes;
}

void KeyDecoder::Emit(KeyEvent key) {
  if (key == KeyEvent::Char(3)) ++breaksWaiting_;
  keys_.push_back(key);
}

void KeyDecoder::DropKeys() {
  keys_.clear();
  breaksWaiting_ = 0;
}

void KeyDecoder::Feed(uint8_t byte) {
  // Telnet ends a line with CR LF, or CR NUL for a bare CR, and a BBS hands
  // both on to its door: the byte after the CR is part of the same Enter.
  const bool afterCr = afterCr_;
  afterCr_ = false;
  if (afterCr && state_ == State::Ground && (byte == 0x0A || byte == 0)) return;
  Step(byte);
}

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<uint8_t>(c));
}

KeyEvent KeyDecoder::TakeKey() {
  const KeyEvent key = keys_.front();
  keys_.pop_front();
  if (key == KeyEvent::Char(3)) --breaksWaiting_;
  return key;
}

void KeyDecoder::Reset() {
  state_ = State::Ground;
  alt_ = false;
  csiPrivate_ = false;
  csiOverlong_ = false;
  parameterCount_ = 0;
  for (int& p : parameters_) p = 0;
  ss3Modifier_ = 0;
  utf8Decoder_.Reset();
}

void KeyDecoder::Key(int key, int modifier) {
  if (key < 0 || pasting_) return;
  if (alt_ && modifier <= 1) modifier = kModAlt;
  const KeyCodes& codes = kKeyCodes[key];
  uint8_t code = 0;
  switch (modifier) {
    case 0: case 1: code = codes.plain; break;
    case kModShift: code = codes.shift; break;
    case kModAlt: code = codes.alt; break;
    case kModCtrl: code = codes.ctrl; break;
    default: break;  // Ctrl+Shift, Meta and the like have no DOS code
  }
  if (code != 0) Emit(KeyEvent::Extended(code));
}

void KeyDecoder::Step(uint8_t byte) {
  switch (state_) {
    case State::Ground: Ground(byte); return;
    case State::Escape: AfterEscape(byte); return;
    case State::EscapeEscape:
      if (byte == '[' || byte == 'O') {
        state_ = State::Escape;
        alt_ = true;
        AfterEscape(byte);
      } else if (byte == kEsc) {
        Emit(kEscapeKey);
      } else {
        Emit(kEscapeKey);
        state_ = State::Escape;
        AfterEscape(byte);
      }
      return;
    case State::Csi: InCsi(byte); return;
    case State::LinuxFunction:
      Reset();
      if (pasting_) return;
      if (byte >= 'A' && byte <= 'E') {
        Key(kF1 + (byte - 'A'), 1);
      } else if (byte < 0x20 || byte >= 0x7F) {
        Ground(byte);
      }
      return;
    case State::Ss3: InSs3(byte); return;
    case State::Utf8: InUtf8(byte); return;
  }
}

void KeyDecoder::Ground(uint8_t byte) {
  if (pasting_ && byte != kEsc && (byte < 0x20 || byte == 0x7F)) {
    // Line ends, tabs and other controls of a pasted text are no keys; a
    // Ctrl-C still stops the program, so a paste that never ends cannot trap it.
    if (byte == 3) Emit(KeyEvent::Char(3));
    return;
  }
  if (byte >= 0x80 && !utf8_) {
    if (highBytes_[byte - 0x80] >= 0) Typed(static_cast<uint8_t>(highBytes_[byte - 0x80]));
    return;
  }
  if (byte == kEsc) {
    state_ = State::Escape;
  } else if (byte == 0x7F || byte == 0x08) {
    Emit(KeyEvent::Char(8));
  } else if (byte == 0x0A || byte == 0x0D) {
    Emit(KeyEvent::Char(13));
    afterCr_ = byte == 0x0D;
  } else if (byte == 0) {
    // Ctrl-@ (and Ctrl-Space) sends NUL: the PC keyboard gives it as 0, 3.
    Emit(KeyEvent::Extended(3));
  } else if (byte < 0x20) {
    Emit(KeyEvent::Char(byte));
  } else if (byte < 0x80) {
    Typed(byte);
  } else if (utf8Decoder_.Take(byte) == Utf8Decoder::Step::More) {
    state_ = State::Utf8;
  }
  // Any other byte is a stray continuation or an invalid lead: dropped.
}

void KeyDecoder::InUtf8(uint8_t byte) {
  switch (utf8Decoder_.Take(byte)) {
    case Utf8Decoder::Step::More: return;
    case Utf8Decoder::Step::Done: {
      const char32_t cp = utf8Decoder_.CodePoint();
      Reset();
      const int code = UnicodeToCp437(cp);
      if (code >= 0x80) Typed(static_cast<uint8_t>(code));
      return;
    }
    case Utf8Decoder::Step::Refused: Reset(); return;
    case Utf8Decoder::Step::Bad:
      // A byte that breaks the character is a key of its own.
      Reset();
      Ground(byte);
      return;
  }
}

void KeyDecoder::AfterEscape(uint8_t byte) {
  switch (byte) {
    case '[': state_ = State::Csi; return;
    case 'O': state_ = State::Ss3; return;
    case kEsc:
      if (!pasting_) state_ = State::EscapeEscape;
      return;
    default: break;
  }
  Reset();
  if (pasting_) return;  // an escape sequence inside a paste is no key
  // Escape typed ahead of another key ("\x1bn" at a prompt, a script's
  // "\x1b\n"): both keys count. Nothing here reads Alt with a character.
  Emit(kEscapeKey);
  Ground(byte);
}

void KeyDecoder::InCsi(uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    int& p = parameters_[parameterCount_ - 1];
    if (p < 10000) p = p * 10 + (byte - '0');
    return;
  }
  if (byte == ';') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    if (parameterCount_ < kMaxParameters) {
      ++parameterCount_;
    } else {
      csiOverlong_ = true;
    }
    return;
  }
  if (byte >= 0x3A && byte <= 0x3F) {
    if (byte >= 0x3C && parameterCount_ == 0) {
      csiPrivate_ = true;
    } else {
      csiOverlong_ = true;  // sub-parameters and the like: not a key we know
    }
    return;
  }
  if (byte == '[' && parameterCount_ == 0 && !csiPrivate_) {
    state_ = State::LinuxFunction;
    return;
  }
  if (byte == '$' && !csiPrivate_) {  // rxvt's Shift suffix, ESC [ 2 $
    FinishCsi(byte);
    return;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    csiOverlong_ = true;
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    FinishCsi(byte);
    return;
  }
  // A control byte or a non-ASCII byte cuts the sequence off; the byte counts on its own.
  Reset();
  if (byte == 0x18 || byte == 0x1A) return;
  if (byte == kEsc) {
    state_ = State::Escape;
  } else {
    Ground(byte);
  }
}

void KeyDecoder::FinishCsi(uint8_t final) {
  const bool usable = !csiPrivate_ && !csiOverlong_;
  const int count = parameterCount_;
  const int first = parameters_[0];
  const int modifier = count >= 2 ? parameters_[1] : 1;
  const bool alt = alt_;
  Reset();
  alt_ = alt;
  if (usable && final == '~' && count == 1 && (first == 200 || first == 201)) {
    pasting_ = first == 200;
  } else if (usable) {
    switch (final) {
      case '~': Key(TildeKey(first), modifier); break;
      case '^': Key(TildeKey(first), count == 1 ? kModCtrl : 0); break;
      case '$': Key(TildeKey(first), count == 1 ? kModShift : 0); break;
      case '@':  // ESC [ @ is Insert on BBS terminals; with a number, rxvt's Ctrl+Shift
        if (count == 0) Key(kIns, 1);
        break;
      // The ANSI-BBS keys: ESC [ K End, ESC [ V Page Up, ESC [ U Page Down.
      case 'K': if (count == 0) Key(kEnd, 1); break;
      case 'V': if (count == 0) Key(kPgUp, 1); break;
      case 'U': if (count == 0) Key(kPgDn, 1); break;
      case 'Z':
        if (count == 0 && !alt && !pasting_) Emit(KeyEvent::Extended(15));  // Shift-Tab
        break;
      case 'R':
        // ESC [ row ; column R from row 2 down is a cursor position report
        // that came too late to be taken as one; xterm's F3 with a modifier
        // is ESC [ 1 ; m R.
        if (count < 2 || first <= 1) Key(LetterKey(final), modifier);
        break;
      default:
        if (RxvtArrow(final) >= 0) {
          if (count == 0) Key(RxvtArrow(final), kModShift);
        } else {
          Key(LetterKey(final), modifier);
        }
    }
  }
  alt_ = false;
}

void KeyDecoder::InSs3(uint8_t byte) {
  // Some xterms put the modifier right after the O: ESC O 5 A.
  if (byte >= '0' && byte <= '9' && ss3Modifier_ < 10) {
    ss3Modifier_ = ss3Modifier_ * 10 + (byte - '0');
    return;
  }
  const int modifier = ss3Modifier_ == 0 ? 1 : ss3Modifier_;
  const bool alt = alt_;
  Reset();
  if (byte < 0x20 || byte >= 0x7F) {
    if (byte == kEsc) {
      state_ = State::Escape;
    } else {
      Ground(byte);
    }
    return;
  }
  alt_ = alt;
  if (pasting_) {
    alt_ = false;
    return;
  }
  if (byte == 'M') {
    Emit(KeyEvent::Char(13));  // keypad Enter in application mode
  } else if (byte >= 'j' && byte <= 'y') {
    // The application keypad: ESC O p is 0, ESC O j is '*'.
    constexpr char kKeypad[] = "*+,-./0123456789";
    Emit(KeyEvent::Char(static_cast<uint8_t>(kKeypad[byte - 'j'])));
  } else if (byte == 'X') {
    Emit(KeyEvent::Char('='));
  } else if (RxvtArrow(byte) >= 0) {
    Key(RxvtArrow(byte), kModCtrl);
  } else {
    Key(LetterKey(byte), modifier);
  }
  alt_ = false;
}

void KeyDecoder::TimePassed() {
  const State state = state_;
  const bool alt = alt_;
  const bool bare = parameterCount_ == 0 && !csiPrivate_ && !csiOverlong_ && ss3Modifier_ == 0;
  Reset();
  if (pasting_) return;  // what is cut off inside a paste was no key
  switch (state) {
    case State::Escape: Emit(kEscapeKey); break;
    case State::EscapeEscape:
      Emit(kEscapeKey);
      Emit(kEscapeKey);
      break;
    case State::Csi:
    case State::Ss3:
      // A terminal sends its sequences whole: ESC [ or ESC O and nothing more
      // was Escape typed ahead of the bracket or the letter.
      if (bare) {
        if (alt) Emit(kEscapeKey);
        Emit(kEscapeKey);
        Typed(state == State::Csi ? '[' : 'O');
      }
      break;
    default: break;  // a cut-off sequence or character is dropped whole
  }
}

}  // namespace velmora
