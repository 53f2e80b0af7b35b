/* A lean, correct player listing: the yardstick that the benchmark holds
 * velmlist against. For each 262-byte record of velmora.dat it makes the
 * record screen that velmlist shows (the 21 labelled rows in white, the
 * prompt on row 22 in yellow), every text byte as its code page 437 glyph in
 * UTF-8, with hand-made numbers, and sends it with one write(); then it reads
 * one key, and Q ends the listing. It does nothing more, so that what it
 * costs is what showing a record costs. */
#include <stdint.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

enum { kRecord = 262 };

#include "cp437_utf8.h"

static int16_t I16(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }
static int32_t I32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

/* Fixed texts go in with a copy of a size known here, which the compiler inlines. */
#define PUT(s, text) (memcpy((s), (text), sizeof(text) - 1), (s) + sizeof(text) - 1)

/* A text field: its length byte, cut at the capacity, then its bytes as glyphs. */
static char* Text(char* s, const unsigned char* field, unsigned capacity) {
  unsigned n = field[0] > capacity ? capacity : field[0];
  for (unsigned i = 1; i <= n; ++i) {
    memcpy(s, utf8[field[i]], 4);
    s += utf8Length[field[i]];
  }
  return s;
}

/* A byte shown as it stands: one glyph. */
static char* Glyph(char* s, unsigned char c) {
  memcpy(s, utf8[c], 4);
  return s + utf8Length[c];
}

static char* Number(char* s, int32_t value) {
  uint32_t v = (uint32_t)value;
  if (value < 0) {
    *s++ = '-';
    v = 0u - v;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *s++ = digits[--n];
  return s;
}

static char* YesNo(char* s, unsigned char flag) { return flag ? PUT(s, "YES") : PUT(s, "NO"); }

int main(void) {
  int file = open("velmora.dat", O_RDONLY);
  if (file < 0) return 99;
  MakeUtf8();
  struct termios saved, raw;
  int tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  static const char kStart[] = "\r\nVelmora Keep Player Listing Utility\r\n\r\n";
  if (write(1, kStart, sizeof kStart - 1) < 0) return 1;
  unsigned char r[kRecord];
  /* The longest screen: every text at its capacity in three-byte glyphs. */
  static char screen[2048];
  /* The line end after a key goes out with what follows it: one write a screen. */
  int shown = 0;
  while (read(file, r, kRecord) == kRecord) {
    char* s = screen;
    if (shown) s = PUT(s, "\r\n");
    shown = 1;
    s = PUT(s, "\033[H\033[2J\033[97m\r\n");
    s = PUT(s, "BBS Name:    ");
    s = Text(s, r + 0, 35);
    s = PUT(s, "\r\nGame Alias:  ");
    s = Text(s, r + 36, 35);
    s = PUT(s, "\r\nLast Date:   ");
    s = Text(s, r + 72, 18);
    s = PUT(s, "\r\nScore:       ");
    s = Number(s, I32(r + 91));
    s = PUT(s, "\r\nSexperience: ");
    s = Number(s, I16(r + 225));
    s = PUT(s, "\r\nTurns:       ");
    s = Number(s, I16(r + 95));
    s = PUT(s, "\r\nSex:         ");
    s = Glyph(s, r[101]);
    s = PUT(s, "\r\nPreferrence: ");
    s = Glyph(s, r[102]);
    s = PUT(s, "\r\nResistance:  ");
    s = Number(s, I16(r + 113));
    s = PUT(s, "\r\nWilling:     ");
    s = Text(s, r + 115, 45);
    s = PUT(s, "\r\nUnWilling:   ");
    s = Text(s, r + 161, 45);
    s = PUT(s, "\r\nArea Number: ");
    s = Number(s, I16(r + 207));
    s = PUT(s, "\r\nStatus:      ");
    s = r[209] == 1 ? PUT(s, "READY!") : PUT(s, "RECOVERING");
    s = PUT(s, "\r\nProtection:  ");
    s = YesNo(s, r[210]);
    s = PUT(s, "\r\nDead:        ");
    s = YesNo(s, r[211]);
    s = PUT(s, "\r\nSnapShot:    ");
    s = Text(s, r + 212, 12);
    s = PUT(s, "\r\nHas items:   ");
    char* items = s;
    for (int k = 1; k <= 5; ++k) {
      int16_t slot = I16(r + 101 + 2 * k);
      if (slot == 0) continue;
      *s++ = '#';
      s = Number(s, slot);
      *s++ = ' ';
    }
    if (s == items) s = PUT(s, "NONE");
    s = PUT(s, "\r\nRobot:       ");
    s = YesNo(s, r[228]);
    s = PUT(s, "\r\nANSI Pics:   ");
    s = r[227] ? PUT(s, "ENABLED") : PUT(s, "DISABLED");
    s = PUT(s, "\r\n\r\n\033[93mPress <Q>uit or any other key for more\033[97m");
    if (write(1, screen, (size_t)(s - screen)) < 0) return 1;
    char key;
    if (read(0, &key, 1) != 1) break;
    if (key == 'q' || key == 'Q') break;
  }
  static const char kEnd[] = "\r\n\r\nEnd of file\r\n\r\n\033[0m";
  const int skip = shown ? 0 : 2;
  if (write(1, kEnd + skip, sizeof kEnd - 1 - (size_t)skip) < 0) return 1;
  if (tty) tcsetattr(0, TCSANOW, &saved);
  close(file);
  return 0;
}
