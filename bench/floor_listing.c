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

/* The Unicode character of each code page 437 byte (0 shows as a blank). */
static const uint16_t kGlyph[256] = {
   0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
   0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
   0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
   0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
   0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
   0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
   0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
   0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
   0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
   0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
   0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
   0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
   0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
   0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
   0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
   0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
   0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
   0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
   0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
   0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
   0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
   0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
   0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
   0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
   0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
   0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

/* Each glyph's UTF-8 bytes, made once at start: four bytes are copied and
 * only the glyph's length counts. */
static unsigned char utf8[256][4];
static unsigned char utf8Length[256];

static void MakeUtf8(void) {
  for (int i = 0; i < 256; ++i) {
    unsigned c = kGlyph[i];
    unsigned char* b = utf8[i];
    if (c < 0x80) {
      b[0] = (unsigned char)c;
      utf8Length[i] = 1;
    } else if (c < 0x800) {
      b[0] = (unsigned char)(0xC0 | c >> 6);
      b[1] = (unsigned char)(0x80 | (c & 0x3F));
      utf8Length[i] = 2;
    } else {
      b[0] = (unsigned char)(0xE0 | c >> 12);
      b[1] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
      b[2] = (unsigned char)(0x80 | (c & 0x3F));
      utf8Length[i] = 3;
    }
  }
}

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
