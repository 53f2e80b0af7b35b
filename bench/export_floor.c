/* The least a CSV or JSON Lines export of velmora.dat can do: read the file
 * in large blocks, format each 262-byte record straight from its bytes into
 * one output buffer, and write the buffer out in 64 KiB blocks. It writes the
 * same bytes as velmlist --csv / --json, so the benchmark can check that, and
 * sets the yardstick that velmlist's exports are held against.
 *   export_floor csv|json   (reads velmora.dat in the current directory) */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kRecord = 262, kBlock = 64 * 1024 };

/* Code page 437 as the DOS screen shows it, control codes as their glyphs. */
static const uint32_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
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

static char utf8[256][4];
static unsigned char utf8Length[256];

static void BuildUtf8(void) {
  for (int b = 0; b < 256; ++b) {
    uint32_t cp = kGlyphs[b];
    char* o = utf8[b];
    if (cp < 0x80) {
      o[0] = (char)cp;
      utf8Length[b] = 1;
    } else if (cp < 0x800) {
      o[0] = (char)(0xC0 | cp >> 6);
      o[1] = (char)(0x80 | (cp & 0x3F));
      utf8Length[b] = 2;
    } else {
      o[0] = (char)(0xE0 | cp >> 12);
      o[1] = (char)(0x80 | (cp >> 6 & 0x3F));
      o[2] = (char)(0x80 | (cp & 0x3F));
      utf8Length[b] = 3;
    }
  }
}

static char out[kBlock + 8192];
static size_t used;

static void Flush(void) {
  size_t done = 0;
  while (done < used) {
    ssize_t n = write(1, out + done, used - done);
    if (n <= 0) _exit(1);
    done += (size_t)n;
  }
  used = 0;
}

static void Put(const char* s, size_t n) {
  memcpy(out + used, s, n);
  used += n;
}
#define PUTS(s) Put(s, sizeof(s) - 1)

static void PutNumber(long v) {
  char digits[24];
  int n = 0;
  unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
  do digits[n++] = (char)('0' + u % 10); while (u /= 10);
  if (v < 0) out[used++] = '-';
  while (n) out[used++] = digits[--n];
}

static int16_t I16(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }
static int32_t I32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

/* A CSV text cell: quoted glyphs, with the formula guard. */
static void CsvText(const unsigned char* s, int n) {
  out[used++] = '"';
  if (n > 0 && strchr("=+-@\t\r", s[0]) && s[0]) out[used++] = '\'';
  for (int i = 0; i < n; ++i) {
    if (s[i] == '"') out[used++] = '"';
    Put(utf8[s[i]], utf8Length[s[i]]);
  }
  out[used++] = '"';
}

static void JsonText(const unsigned char* s, int n) {
  static const char hex[] = "0123456789abcdef";
  out[used++] = '"';
  for (int i = 0; i < n; ++i) {
    unsigned char c = s[i];
    switch (c) {
      case '"': PUTS("\\\""); break;
      case '\\': PUTS("\\\\"); break;
      case '\b': PUTS("\\b"); break;
      case '\f': PUTS("\\f"); break;
      case '\n': PUTS("\\n"); break;
      case '\r': PUTS("\\r"); break;
      case '\t': PUTS("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          Put(e, 6);
        } else {
          Put(utf8[c], utf8Length[c]);
        }
    }
  }
  out[used++] = '"';
}

static int Length(const unsigned char* p, int capacity) { return p[0] > capacity ? capacity : p[0]; }

/* Offsets and capacities of the six texts, in file order. */
#define TEXT(off, cap) (r + (off) + 1), Length(r + (off), cap)

static void CsvRow(const unsigned char* r) {
  CsvText(TEXT(0, 35)); out[used++] = ',';
  CsvText(TEXT(36, 35)); out[used++] = ',';
  CsvText(TEXT(72, 18)); out[used++] = ',';
  PutNumber(I32(r + 91)); out[used++] = ',';
  PutNumber(I16(r + 95)); out[used++] = ',';
  CsvText(r + 101, 1); out[used++] = ',';
  CsvText(r + 102, 1); out[used++] = ',';
  int any = 0;
  for (int k = 0; k < 5; ++k) {
    int16_t v = I16(r + 103 + 2 * k);
    if (!v) continue;
    if (any) out[used++] = ' ';
    out[used++] = '#';
    PutNumber(v);
    any = 1;
  }
  if (!any) PUTS("NONE");
  out[used++] = ',';
  PutNumber(I16(r + 113)); out[used++] = ',';
  CsvText(TEXT(115, 45)); out[used++] = ',';
  CsvText(TEXT(161, 45)); out[used++] = ',';
  PutNumber(I16(r + 207)); out[used++] = ',';
  if (r[209] == 1) PUTS("READY!,"); else PUTS("RECOVERING,");
  if (r[210]) PUTS("YES,"); else PUTS("NO,");
  if (r[211]) PUTS("YES,"); else PUTS("NO,");
  CsvText(TEXT(212, 12)); out[used++] = ',';
  PutNumber(I16(r + 225)); out[used++] = ',';
  if (r[227]) PUTS("YES,"); else PUTS("NO,");
  if (r[228]) PUTS("YES\r\n"); else PUTS("NO\r\n");
}

static void JsonLine(const unsigned char* r) {
  PUTS("{\"BbsUserName\":"); JsonText(TEXT(0, 35));
  PUTS(",\"GameAlias\":"); JsonText(TEXT(36, 35));
  PUTS(",\"LastDate\":"); JsonText(TEXT(72, 18));
  PUTS(",\"Score\":"); PutNumber(I32(r + 91));
  PUTS(",\"Turns\":"); PutNumber(I16(r + 95));
  PUTS(",\"Sex\":"); JsonText(r + 101, 1);
  PUTS(",\"Preference\":"); JsonText(r + 102, 1);
  PUTS(",\"Items\":");
  for (int k = 0; k < 5; ++k) {
    out[used++] = k ? ',' : '[';
    PutNumber(I16(r + 103 + 2 * k));
  }
  out[used++] = ']';
  PUTS(",\"Resistance\":"); PutNumber(I16(r + 113));
  PUTS(",\"Willing\":"); JsonText(TEXT(115, 45));
  PUTS(",\"Unwilling\":"); JsonText(TEXT(161, 45));
  PUTS(",\"AreaNumber\":"); PutNumber(I16(r + 207));
  PUTS(",\"Status\":"); PutNumber(r[209]);
  if (r[210]) PUTS(",\"Protection\":true"); else PUTS(",\"Protection\":false");
  if (r[211]) PUTS(",\"Dead\":true"); else PUTS(",\"Dead\":false");
  PUTS(",\"SnapShot\":"); JsonText(TEXT(212, 12));
  PUTS(",\"Sexperience\":"); PutNumber(I16(r + 225));
  if (r[227]) PUTS(",\"AnsiPics\":true"); else PUTS(",\"AnsiPics\":false");
  if (r[228]) PUTS(",\"Robot\":true}\n"); else PUTS(",\"Robot\":false}\n");
}

int main(int argc, char** argv) {
  const int json = argc > 1 && strcmp(argv[1], "json") == 0;
  int file = open("velmora.dat", O_RDONLY);
  if (file < 0) {
    perror("velmora.dat");
    return 99;
  }
  BuildUtf8();
  if (!json) {
    PUTS("BbsUserName,GameAlias,LastDate,Score,Turns,Sex,Preference,Items,Resistance,Willing,Unwilling,"
         "AreaNumber,Status,Protection,Dead,SnapShot,Sexperience,AnsiPics,Robot\r\n");
  }
  static unsigned char block[64 * kRecord];
  for (;;) {
    ssize_t got = read(file, block, sizeof block);
    if (got <= 0) break;
    for (ssize_t at = 0; at + kRecord <= got; at += kRecord) {
      if (json) JsonLine(block + at);
      else CsvRow(block + at);
      if (used >= kBlock) Flush();
    }
    if (got < (ssize_t)sizeof block) break;
  }
  Flush();
  return 0;
}
