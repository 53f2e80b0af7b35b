/* The least a CSV or JSON Lines export of velmora.dat can do: read the file
 * in large blocks, format each 262-byte record straight from its bytes
 * through a pointer into an output buffer that has room for the row's worst
 * case, with each text byte's output taken whole from a table, and write the
 * buffer out in large blocks. It writes the same bytes as velmlist --csv /
 * --json, so the benchmark can check that, and sets the yardstick that
 * velmlist's exports are held against.
 *   export_floor csv|json   (reads velmora.dat in the current directory) */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

enum {
  kRecord = 262,
  kRecordsPerRead = 1024,
  kOutBlock = 256 * 1024,
  /* No byte of a record gives more than six bytes (a JSON escape), and the
   * names and punctuation fit in the rest. */
  kWorstRow = 8 * kRecord,
};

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

/* Each byte's output in a text: up to 7 bytes, then their count in the last
 * byte, so that one 8-byte copy and one add place it. CSV doubles the quote;
 * JSON escapes the quote, the backslash and the control codes. Both show every
 * other byte as its CP437 glyph in UTF-8. */
typedef struct {
  char bytes[7];
  unsigned char length;
} Piece;

static Piece csvPiece[256], jsonPiece[256];
/* The bytes that make a spreadsheet take a cell for a formula. */
static unsigned char leadsFormula[256];
/* "00".."99", for two digits at a time. */
static char pairs[200];

static void SetPiece(Piece* p, const char* s, unsigned n) {
  memcpy(p->bytes, s, n);
  p->length = (unsigned char)n;
}

static void BuildTables(void) {
  static const char hex[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const uint32_t cp = kGlyphs[b];
    char u[3];
    unsigned n;
    if (cp < 0x80) {
      u[0] = (char)cp;
      n = 1;
    } else if (cp < 0x800) {
      u[0] = (char)(0xC0 | cp >> 6);
      u[1] = (char)(0x80 | (cp & 0x3F));
      n = 2;
    } else {
      u[0] = (char)(0xE0 | cp >> 12);
      u[1] = (char)(0x80 | (cp >> 6 & 0x3F));
      u[2] = (char)(0x80 | (cp & 0x3F));
      n = 3;
    }
    SetPiece(&csvPiece[b], u, n);
    SetPiece(&jsonPiece[b], u, n);
    if (b == '"') SetPiece(&csvPiece[b], "\"\"", 2);
    const char* e = 0;
    switch (b) {
      case '"': e = "\\\""; break;
      case '\\': e = "\\\\"; break;
      case '\b': e = "\\b"; break;
      case '\f': e = "\\f"; break;
      case '\n': e = "\\n"; break;
      case '\r': e = "\\r"; break;
      case '\t': e = "\\t"; break;
    }
    if (e) {
      SetPiece(&jsonPiece[b], e, 2);
    } else if (b < 0x20 || b == 0x7f) {
      const char x[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
      SetPiece(&jsonPiece[b], x, 6);
    }
  }
  leadsFormula['='] = leadsFormula['+'] = leadsFormula['-'] = leadsFormula['@'] = 1;
  leadsFormula['\t'] = leadsFormula['\r'] = 1;
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = (char)('0' + i / 10);
    pairs[2 * i + 1] = (char)('0' + i % 10);
  }
}

static inline char* PutPiece(char* o, const Piece* p) {
  memcpy(o, p, 8);
  return o + p->length;
}

/* A constant text: the length is known, so the copy is a few stores. */
#define PUT(o, s) (memcpy((o), (s), sizeof(s) - 1), (o) + sizeof(s) - 1)

/* The decimal digits of u, with no branch: an estimate from its bit length,
 * put right by one comparison. */
static inline unsigned Digits(uint32_t u) {
  static const uint32_t powers[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const unsigned estimate = (unsigned)((32 - __builtin_clz(u | 1)) * 1233) >> 12;
  return estimate + 1 - (u < powers[estimate]);
}

static inline char* PutUnsigned(char* o, uint32_t u) {
  char* const end = o + Digits(u);
  char* p = end;
  while (u >= 100) {
    const uint32_t q = u / 100;
    p -= 2;
    memcpy(p, pairs + 2 * (u - 100 * q), 2);
    u = q;
  }
  if (u >= 10) memcpy(p - 2, pairs + 2 * u, 2);
  else p[-1] = (char)('0' + u);
  return end;
}

static inline char* PutSigned(char* o, int32_t v) {
  if (v < 0) {
    *o++ = '-';
    return PutUnsigned(o, 0u - (uint32_t)v);
  }
  return PutUnsigned(o, (uint32_t)v);
}

static inline int32_t I16(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }
static inline int32_t I32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4); /* the file is little-endian, as this machine is */
  return (int32_t)v;
}

/* A length-prefixed text: its length byte, no more than the field holds. */
static inline unsigned Length(const unsigned char* p, unsigned capacity) {
  return p[0] > capacity ? capacity : p[0];
}

static inline char* Text(char* o, const Piece* table, const unsigned char* s, unsigned n) {
  for (unsigned i = 0; i < n; ++i) o = PutPiece(o, &table[s[i]]);
  return o;
}

/* A CSV text cell: quoted glyphs, with the formula guard. */
static inline char* CsvText(char* o, const unsigned char* s, unsigned n) {
  *o++ = '"';
  if (n && leadsFormula[s[0]]) *o++ = '\'';
  o = Text(o, csvPiece, s, n);
  *o++ = '"';
  return o;
}

static inline char* JsonText(char* o, const unsigned char* s, unsigned n) {
  *o++ = '"';
  o = Text(o, jsonPiece, s, n);
  *o++ = '"';
  return o;
}

/* A text field at off that holds at most cap characters. */
#define TEXT(off, cap) (r + (off) + 1), Length(r + (off), cap)

static char* CsvRow(char* o, const unsigned char* r) {
  o = CsvText(o, TEXT(0, 35)); *o++ = ',';
  o = CsvText(o, TEXT(36, 35)); *o++ = ',';
  o = CsvText(o, TEXT(72, 18)); *o++ = ',';
  o = PutSigned(o, I32(r + 91)); *o++ = ',';
  o = PutSigned(o, I16(r + 95)); *o++ = ',';
  o = CsvText(o, r + 101, 1); *o++ = ',';
  o = CsvText(o, r + 102, 1); *o++ = ',';
  char* const items = o;
  for (int k = 0; k < 5; ++k) {
    const int32_t v = I16(r + 103 + 2 * k);
    if (!v) continue;
    if (o != items) *o++ = ' ';
    *o++ = '#';
    o = PutSigned(o, v);
  }
  if (o == items) o = PUT(o, "NONE");
  *o++ = ',';
  o = PutSigned(o, I16(r + 113)); *o++ = ',';
  o = CsvText(o, TEXT(115, 45)); *o++ = ',';
  o = CsvText(o, TEXT(161, 45)); *o++ = ',';
  o = PutSigned(o, I16(r + 207)); *o++ = ',';
  o = r[209] == 1 ? PUT(o, "READY!,") : PUT(o, "RECOVERING,");
  o = r[210] ? PUT(o, "YES,") : PUT(o, "NO,");
  o = r[211] ? PUT(o, "YES,") : PUT(o, "NO,");
  o = CsvText(o, TEXT(212, 12)); *o++ = ',';
  o = PutSigned(o, I16(r + 225)); *o++ = ',';
  o = r[227] ? PUT(o, "YES,") : PUT(o, "NO,");
  return r[228] ? PUT(o, "YES\r\n") : PUT(o, "NO\r\n");
}

static char* JsonLine(char* o, const unsigned char* r) {
  o = PUT(o, "{\"BbsUserName\":"); o = JsonText(o, TEXT(0, 35));
  o = PUT(o, ",\"GameAlias\":"); o = JsonText(o, TEXT(36, 35));
  o = PUT(o, ",\"LastDate\":"); o = JsonText(o, TEXT(72, 18));
  o = PUT(o, ",\"Score\":"); o = PutSigned(o, I32(r + 91));
  o = PUT(o, ",\"Turns\":"); o = PutSigned(o, I16(r + 95));
  o = PUT(o, ",\"Sex\":"); o = JsonText(o, r + 101, 1);
  o = PUT(o, ",\"Preference\":"); o = JsonText(o, r + 102, 1);
  o = PUT(o, ",\"Items\":[");
  o = PutSigned(o, I16(r + 103)); *o++ = ',';
  o = PutSigned(o, I16(r + 105)); *o++ = ',';
  o = PutSigned(o, I16(r + 107)); *o++ = ',';
  o = PutSigned(o, I16(r + 109)); *o++ = ',';
  o = PutSigned(o, I16(r + 111)); *o++ = ']';
  o = PUT(o, ",\"Resistance\":"); o = PutSigned(o, I16(r + 113));
  o = PUT(o, ",\"Willing\":"); o = JsonText(o, TEXT(115, 45));
  o = PUT(o, ",\"Unwilling\":"); o = JsonText(o, TEXT(161, 45));
  o = PUT(o, ",\"AreaNumber\":"); o = PutSigned(o, I16(r + 207));
  o = PUT(o, ",\"Status\":"); o = PutUnsigned(o, r[209]);
  o = r[210] ? PUT(o, ",\"Protection\":true") : PUT(o, ",\"Protection\":false");
  o = r[211] ? PUT(o, ",\"Dead\":true") : PUT(o, ",\"Dead\":false");
  o = PUT(o, ",\"SnapShot\":"); o = JsonText(o, TEXT(212, 12));
  o = PUT(o, ",\"Sexperience\":"); o = PutSigned(o, I16(r + 225));
  o = r[227] ? PUT(o, ",\"AnsiPics\":true") : PUT(o, ",\"AnsiPics\":false");
  return r[228] ? PUT(o, ",\"Robot\":true}\n") : PUT(o, ",\"Robot\":false}\n");
}

static char out[kOutBlock + kWorstRow];

static void WriteOut(const char* from, size_t n) {
  while (n) {
    const ssize_t done = write(1, from, n);
    if (done <= 0) _exit(1);
    from += done;
    n -= (size_t)done;
  }
}

int main(int argc, char** argv) {
  const int json = argc > 1 && strcmp(argv[1], "json") == 0;
  const int file = open("velmora.dat", O_RDONLY);
  if (file < 0) return 99;
  BuildTables();
  char* o = out;
  if (!json) {
    o = PUT(o, "BbsUserName,GameAlias,LastDate,Score,Turns,Sex,Preference,Items,Resistance,Willing,Unwilling,"
               "AreaNumber,Status,Protection,Dead,SnapShot,Sexperience,AnsiPics,Robot\r\n");
  }
  static unsigned char block[kRecordsPerRead * kRecord];
  size_t held = 0; /* bytes of a record that the last read cut short */
  for (;;) {
    const ssize_t got = read(file, block + held, sizeof block - held);
    if (got < 0) return 1;
    if (got == 0) break;
    held += (size_t)got;
    const unsigned char* r = block;
    const unsigned char* const whole = block + held / kRecord * kRecord;
    if (json) {
      for (; r < whole; r += kRecord) {
        o = JsonLine(o, r);
        if (o >= out + kOutBlock) WriteOut(out, (size_t)(o - out)), o = out;
      }
    } else {
      for (; r < whole; r += kRecord) {
        o = CsvRow(o, r);
        if (o >= out + kOutBlock) WriteOut(out, (size_t)(o - out)), o = out;
      }
    }
    held -= (size_t)(whole - block);
    memmove(block, whole, held);
  }
  WriteOut(out, (size_t)(o - out));
  return 0;
}
