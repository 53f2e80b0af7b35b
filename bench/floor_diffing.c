/* A lean diffing pager: the yardstick for velmlist's record screens, in its
 * own design. Like velmlist it keeps the screen as 80x25 cells (a code page
 * 437 byte and a DOS attribute each) and the terminal's last screen beside
 * it, and sends only the cells that changed, with the cheapest cursor moves;
 * unlike velmlist it has no layers: each record is formatted straight from
 * its 262 bytes into the cells, a clear blanks only the cells that no text
 * comes over again, the screen is compared with the last one only over the
 * columns written since, and all of it is one small file. Where velmlist
 * takes eight or sixteen cells at once with SSE2, so does the floor.
 *
 * It draws what velmlist draws on an 80x25 xterm in 16 colours and UTF-8:
 * the same console rules for the codes 7, 8, 10 and 13 in a text (a bell, a
 * step left, a line feed that scrolls on row 25, a return), the record's 21
 * rows in white, the prompt on row 22 in yellow, the cursor after it, and
 * "End of file" at the end; bench/pager_bench.py checks that, screen for
 * screen. The only cursor moves that it sends are those of a VT100, which
 * velmlist's renderer uses too: a full address, CR, LF, BS, and the four
 * relative moves. A blank is equal to a blank of another foreground: it
 * looks the same.
 *
 *     cc -O3 -o floor_diffing floor_diffing.c && ./floor_diffing   (reads ./velmora.dat) */
#include <fcntl.h>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { kRows = 25, kColumns = 80, kRecord = 262 };
enum { kWhite = 0x0F, kYellow = 0x0E, kGrey = 0x07 };

/* A cell: the character in the low byte, the attribute in the high one. */
typedef uint16_t Cell;
#define CELL(character, attribute) ((Cell)((unsigned)(character) | (unsigned)(attribute) << 8))

#include "cp437_utf8.h"

/* The screen being made, and what the terminal shows; eight cells more, the
 * same in both, so that eight cells can be compared from any column. */
static Cell frame[kRows * kColumns + 8] __attribute__((aligned(16)));
static Cell shown[kRows * kColumns + 8] __attribute__((aligned(16)));
/* Per row of the frame, the columns written since the screen was cleared:
 * every cell from ink on is a blank, but for the stale ones. */
static unsigned char ink[kRows];
/* Per row, the cells [staleFrom, staleTo) that a clear left as they were:
 * they are blanked only where no text comes over them, when the screen goes
 * out (or a text is written past them), so a rewritten row costs one write. */
static unsigned char staleFrom[kRows], staleTo[kRows];
static uint32_t staleRows;
/* Per row, the columns changed since the last send, [lo, hi) (lo 80 and hi
 * 0 when none); and which rows. */
static unsigned char lo[kRows], hi[kRows];
static uint32_t dirty;
/* The frame's cursor (0-based) and attribute. */
static int cx, cy;
static unsigned attribute = kGrey;

/* The bytes of one screen. The longest is a repaint of every cell in glyphs
 * of three bytes, with a move and a colour change between any two. */
static char out[kRows * kColumns * 16];
static char* o;
/* The terminal's cursor (0-based; -1 when unknown) and colours (-1 unknown). */
static int tx = -1, ty = -1, foreground = -1, background = -1;

static inline void Mark(int row, int from, int to) {
  dirty |= 1u << row;
  if (from < lo[row]) lo[row] = (unsigned char)from;
  if (to > hi[row]) hi[row] = (unsigned char)to;
}

static void Blank(Cell* cell, int count) {
  const Cell blank = CELL(' ', attribute);
  int k = 0;
#if defined(__SSE2__)
  const __m128i eight = _mm_set1_epi16((short)blank);
  for (; k + 8 <= count; k += 8) _mm_storeu_si128((__m128i*)(cell + k), eight);
#endif
  for (; k < count; ++k) cell[k] = blank;
}

/* The stale cells of a row from staleFrom up to `to`, blanked. */
static void BlankStale(int row, int to) {
  if (to > staleTo[row]) to = staleTo[row];
  if (to <= staleFrom[row]) return;
  Blank(frame + row * kColumns + staleFrom[row], to - staleFrom[row]);
  Mark(row, staleFrom[row], to);
  staleFrom[row] = (unsigned char)to;
}

/* The n cells at the cursor, about to be written: the stale cells before
 * them blanked, and these no longer stale. */
static inline Cell* Place(int n) {
  const int end = cx + n;
  if (cx > staleFrom[cy]) BlankStale(cy, cx);
  if (end > staleFrom[cy]) staleFrom[cy] = (unsigned char)end;
  Mark(cy, cx, end);
  if (end > ink[cy]) ink[cy] = (unsigned char)end;
  return frame + cy * kColumns + cx;
}

/* Every stale cell blanked, before the screen is compared or scrolled. */
static void BlankAllStale(void) {
  for (; staleRows != 0; staleRows &= staleRows - 1) BlankStale(__builtin_ctz(staleRows), kColumns);
}

static void LineFeed(void) {
  if (cy < kRows - 1) {
    ++cy;
    return;
  }
  BlankAllStale();
  memmove(frame, frame + kColumns, sizeof(Cell) * kColumns * (kRows - 1));
  memmove(ink, ink + 1, kRows - 1);
  Blank(frame + (kRows - 1) * kColumns, kColumns);
  ink[kRows - 1] = 0;
  for (int row = 0; row < kRows; ++row) Mark(row, 0, kColumns);
}

/* Nothing is blanked yet: what was written becomes stale. */
static void ClearScreen(void) {
  for (int row = 0; row < kRows; ++row) {
    if (staleFrom[row] >= staleTo[row] || ink[row] > staleTo[row]) staleTo[row] = ink[row];
    staleFrom[row] = 0;
    if (staleTo[row] != 0) staleRows |= 1u << row;
    ink[row] = 0;
  }
  cx = cy = 0;
}


static int Acts(unsigned char c) { return c <= 13 && ((0x2580u >> c) & 1u) != 0; }

#if !defined(__SSE2__)
/* Four text bytes (the low one first) as four cells in `shade` (the
 * attribute in every cell's high byte), as a little-endian machine keeps them. */
static uint64_t FourCells(uint64_t bytes, uint64_t shade) {
  bytes &= 0xFFFFFFFFull;
  bytes = (bytes | bytes << 16) & 0x0000FFFF0000FFFFull;
  bytes = (bytes | bytes << 8) & 0x00FF00FF00FF00FFull;
  return bytes | shade;
}
#endif

/* The glyphs of s, up to the first code that acts (7, 8, 10 or 13) or n
 * bytes, into the cells from `cell` on; returns how many. Sixteen bytes at a
 * time with SSE2, eight while none is below 14 without. */
static int PutGlyphs(Cell* cell, const unsigned char* s, int n) {
  int k = 0;
#if defined(__SSE2__)
  const __m128i shade = _mm_set1_epi8((char)attribute);
  for (; k + 16 <= n; k += 16) {
    const __m128i bytes = _mm_loadu_si128((const __m128i*)(s + k));
    const __m128i acts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(7)),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(8))),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(10)),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(13))));
    if (_mm_movemask_epi8(acts) != 0) break;
    _mm_storeu_si128((__m128i*)(cell + k), _mm_unpacklo_epi8(bytes, shade));
    _mm_storeu_si128((__m128i*)(cell + k + 8), _mm_unpackhi_epi8(bytes, shade));
  }
#else
  const uint64_t shade = (uint64_t)attribute * 0x0100010001000100ull;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    memcpy(&w, s + k, 8);
    if (((w - 0x0E0E0E0E0E0E0E0Eull) & ~w & 0x8080808080808080ull) != 0) break;
    const uint64_t cells[2] = {FourCells(w, shade), FourCells(w >> 32, shade)};
    memcpy(cell + k, cells, 16);
  }
#endif
  for (; k < n && !Acts(s[k]); ++k) cell[k] = CELL(s[k], attribute);
  return k;
}

/* A text at the cursor as the console writes it: glyphs, wrapping at column
 * 80, and the four codes that act. A text without them is one run a row. */
static void Write(const unsigned char* s, const unsigned char* end) {
  while (s < end) {
    const int room = kColumns - cx;
    const int n = PutGlyphs(frame + cy * kColumns + cx, s, end - s > room ? room : (int)(end - s));
    if (n > 0) {
      Place(n);
      s += n;
      cx += n;
      if (cx == kColumns) {
        cx = 0;
        LineFeed();
        continue;
      }
    }
    if (s == end) break;
    switch (*s++) {
      case 7:
        *o++ = '\a';
        break;
      case 8:
        if (cx > 0) --cx;
        break;
      case 10:
        LineFeed();
        break;
      default:
        cx = 0;
    }
  }
}

/* A text of the pager's own, which holds no code that acts: straight into
 * the cells when it fits the row, as the console writes it otherwise. */
static void Plain(const unsigned char* s, int n) {
  if (cx + n > kColumns) {
    Write(s, s + n);
    return;
  }
  Cell* const cell = Place(n);
  for (int k = 0; k < n; ++k) cell[k] = CELL(s[k], attribute);
  cx += n;
}

#define WRITE(text) Plain((const unsigned char*)(text), sizeof(text) - 1)

static void LineEnd(void) {
  cx = 0;
  LineFeed();
}

/* A label of 13 cells, made once: every row but the first and last starts with one. */
enum { kLabel = 13 };
static const char kLabels[20][kLabel + 1] = {
    "",              "BBS Name:    ", "Game Alias:  ", "Last Date:   ", "Score:       ",
    "Sexperience: ", "Turns:       ", "Sex:         ", "Preferrence: ", "Resistance:  ",
    "Willing:     ", "UnWilling:   ", "Area Number: ", "Status:      ", "Protection:  ",
    "Dead:        ", "SnapShot:    ", "Has items:   ", "Robot:       ", "ANSI Pics:   "};
static Cell labels[20][kLabel];

/* Rows start in column 1, after a line end, so a label always fits. */
static inline void Label(int n) {
  memcpy(Place(kLabel), labels[n], sizeof labels[n]);
  cx = kLabel;
}

static int16_t I16(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }
static int32_t I32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

/* A text field: its length byte, cut at the capacity, then its bytes. */
static void Text(const unsigned char* field, unsigned capacity) {
  Write(field + 1, field + 1 + (field[0] > capacity ? capacity : field[0]));
}

static void Number(int32_t value) {
  unsigned char digits[11];
  unsigned char* d = digits + sizeof digits;
  uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  do {
    *--d = (unsigned char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *--d = '-';
  Plain(d, (int)(digits + sizeof digits - d));
}

static void YesNo(unsigned char flag) {
  if (flag) WRITE("YES");
  else WRITE("NO");
}

/* The record's screen into the frame, as velmlist writes it. */
static void RecordScreen(const unsigned char* r) {
  ClearScreen();
  attribute = kWhite;
  LineEnd();
  Label(1), Text(r + 0, 35), LineEnd();
  Label(2), Text(r + 36, 35), LineEnd();
  Label(3), Text(r + 72, 18), LineEnd();
  Label(4), Number(I32(r + 91)), LineEnd();
  Label(5), Number(I16(r + 225)), LineEnd();
  Label(6), Number(I16(r + 95)), LineEnd();
  Label(7), Write(r + 101, r + 102), LineEnd();
  Label(8), Write(r + 102, r + 103), LineEnd();
  Label(9), Number(I16(r + 113)), LineEnd();
  Label(10), Text(r + 115, 45), LineEnd();
  Label(11), Text(r + 161, 45), LineEnd();
  Label(12), Number(I16(r + 207)), LineEnd();
  Label(13);
  if (r[209] == 1) WRITE("READY!");
  else WRITE("RECOVERING");
  LineEnd();
  Label(14), YesNo(r[210]), LineEnd();
  Label(15), YesNo(r[211]), LineEnd();
  Label(16), Text(r + 212, 12), LineEnd();
  Label(17);
  int held = 0;
  for (int k = 1; k <= 5; ++k) {
    const int16_t slot = I16(r + 101 + 2 * k);
    if (slot == 0) continue;
    WRITE("#");
    Number(slot);
    WRITE(" ");
    ++held;
  }
  if (held == 0) WRITE("NONE");
  LineEnd();
  Label(18), YesNo(r[228]), LineEnd();
  Label(19);
  if (r[227]) WRITE("ENABLED");
  else WRITE("DISABLED");
  LineEnd();
  LineEnd();
  attribute = kYellow;
  WRITE("Press <Q>uit or any other key for more");
  attribute = kWhite;
}

/* ---- Sending ---------------------------------------------------------- */

/* "\033[", a count (left out when 1) and the final byte. */
static char* Relative(char* p, int n, char final) {
  *p++ = '\033';
  *p++ = '[';
  if (n >= 10) *p++ = (char)('0' + n / 10);
  if (n > 1) *p++ = (char)('0' + n % 10);
  *p++ = final;
  return p;
}

/* The cursor to column x, row y (0-based) by the fewest bytes: a move down
 * (up to three LFs, or CUD) or up, then CR, forward, back (up to three BSs,
 * or CUB) or CR and forward, whichever is shorter; or else the full address,
 * put in place of the moves when they came out longer. */
static void MoveTo(int x, int y) {
  if (x == tx && y == ty) return;
  char* const start = o;
  char* p = start;
  if (ty >= 0) {
    const int down = y - ty;
    if (down > 0 && down <= 3) {
      memcpy(p, "\n\n\n", 4);
      p += down;
    } else if (down > 0) {
      p = Relative(p, down, 'B');
    } else if (down < 0) {
      p = Relative(p, -down, 'A');
    }
    if (x == tx) {
    } else if (x == 0) {
      *p++ = '\r';
    } else if (tx >= 0 && x > tx) {
      p = Relative(p, x - tx, 'C');
    } else if (tx >= 0 && tx - x <= 3) {
      memcpy(p, "\b\b\b", 4);
      p += tx - x;
    } else if (tx >= 0 && (tx - x < 10 || x >= 10)) {
      p = Relative(p, tx - x, 'D');
    } else {
      *p++ = '\r';
      p = Relative(p, x, 'C');
    }
  }
  tx = x;
  ty = y;
  /* ESC [ row ; column H, each left out when 1. */
  const int address = 3 + (y > 0 ? (y >= 9 ? 2 : 1) : 0) + (x > 0 ? (x >= 9 ? 3 : 2) : 0);
  if (p == start || p - start > address) {
    p = start;
    *p++ = '\033';
    *p++ = '[';
    if (y >= 9) *p++ = (char)('0' + (y + 1) / 10);
    if (y > 0) *p++ = (char)('0' + (y + 1) % 10);
    if (x > 0) {
      *p++ = ';';
      if (x >= 9) *p++ = (char)('0' + (x + 1) / 10);
      *p++ = (char)('0' + (x + 1) % 10);
    }
    *p++ = 'H';
  }
  o = p;
}

/* The bytes of a forward move over n cells. */
static int ForwardCost(int n) { return n == 1 ? 3 : 4; }

/* Only the colours that differ from the terminal's go out (16 colours). */
static const unsigned char kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
static void Colours(unsigned a) {
  const int f = (int)(a & 0x0F), b = (int)(a >> 4 & 0x07);
  if (f == foreground && b == background) return;
  char* p = o;
  *p++ = '\033';
  *p++ = '[';
  if (f != foreground) {
    const int n = (f >= 8 ? 90 : 30) + kAnsi[f & 7];
    *p++ = (char)('0' + n / 10);
    *p++ = (char)('0' + n % 10);
    if (b != background) *p++ = ';';
  }
  if (b != background) {
    *p++ = '4';
    *p++ = (char)('0' + kAnsi[b]);
  }
  *p++ = 'm';
  o = p;
  foreground = f;
  background = b;
}

/* Equal, or blanks on the same background: they look the same. */
static inline int Same(Cell a, Cell b) {
  return a == b || ((a & 0xFF) == ' ' && (b & 0xFF) == ' ' && ((a ^ b) & 0x7000) == 0);
}

/* The glyphs of cells [x, end) of a row. The bytes go through a local
 * pointer: a store through the global one could change the pointer itself. */
static inline void Glyphs(const Cell* row, int x, int end) {
  char* p = o;
  for (; x < end; ++x) {
    memcpy(p, utf8[row[x] & 0xFF], 4);
    p += utf8Length[row[x] & 0xFF];
  }
  o = p;
}

/* Eight cells from `cell` on, as bits of a mask of 16 (two a cell); the
 * comparisons give lanes of all ones where they hold. */
#if defined(__SSE2__)
static inline __m128i Load(const Cell* cell) { return _mm_loadu_si128((const __m128i*)cell); }
static inline unsigned Lanes(__m128i holds) { return (unsigned)_mm_movemask_epi8(holds); }
#endif

/* The first cell from x on that does not look as the terminal shows it, or
 * `to` or more when none before `to` does. Eight cells are compared at once,
 * past `to` too while the row goes on: the cells there are unchanged. */
static inline int NextChange(const Cell* now, const Cell* before, int x, int to) {
  while (x < to) {
#if defined(__SSE2__)
    const unsigned differ = ~Lanes(_mm_cmpeq_epi16(Load(now + x), Load(before + x))) & 0xFFFFu;
    if (differ == 0) {
      x += 8;
      continue;
    }
    x += __builtin_ctz(differ) / 2;
#else
    if (now[x] == before[x]) {
      ++x;
      continue;
    }
#endif
    if (x >= to || !Same(now[x], before[x])) return x;
    ++x;
  }
  return x;
}

/* The end of a run of changed cells in attribute `a` that goes on at x: the
 * first cell from there that is unchanged or has another attribute, `to` at
 * most. A blank that only looks unchanged goes with the run. */
static inline int RunEnd(const Cell* now, const Cell* before, int x, int to, unsigned a) {
#if defined(__SSE2__)
  const __m128i attributes = _mm_set1_epi16((short)(a << 8));
  const __m128i high = _mm_set1_epi16((short)0xFF00);
  for (; x < to; x += 8) {
    const __m128i cells = Load(now + x);
    const __m128i goesOn = _mm_andnot_si128(_mm_cmpeq_epi16(cells, Load(before + x)),
                                            _mm_cmpeq_epi16(_mm_and_si128(cells, high), attributes));
    const unsigned stops = ~Lanes(goesOn) & 0xFFFFu;
    if (stops != 0) {
      x += __builtin_ctz(stops) / 2;
      break;
    }
  }
  return x < to ? x : to;
#else
  while (x < to && now[x] >> 8 == a && now[x] != before[x]) ++x;
  return x;
#endif
}

/* The changed cells of a row, in runs of one attribute; the unchanged cells
 * between two runs resent where that is shorter than a move over them. */
static void SendRow(int y) {
  const int from = lo[y], to = hi[y];
  lo[y] = kColumns;
  hi[y] = 0;
  const Cell* now = frame + y * kColumns;
  const Cell* before = shown + y * kColumns;
  int x = NextChange(now, before, from, to);
  while (x < to) {
    /* A few unchanged cells up to here in the terminal's colours may be
     * fewer bytes resent than moved over. */
    if (y == ty && tx >= 0 && x > tx && x - tx <= 3) {
      int bytes = 0, k = tx;
      for (; k < x && (int)(now[k] >> 8 & 0x0F) == foreground && (int)(now[k] >> 12 & 7) == background; ++k) {
        bytes += utf8Length[now[k] & 0xFF];
      }
      if (k == x && bytes < ForwardCost(x - tx)) {
        Glyphs(now, tx, x);
        tx = x;
      }
    }
    MoveTo(x, y);
    const unsigned a = now[x] >> 8;
    Colours(a);
    for (;;) {
      const int end = RunEnd(now, before, x + 1, to, a);
      Glyphs(now, x, end);
      x = end;
      if (x >= to || now[x] >> 8 != a) break;
      /* A gap of up to three unchanged cells in this attribute, before a
       * changed one in it: resent if its glyphs are fewer bytes than the
       * move over it. */
      int next = x, bytes = 0;
      while (next < to && next - x < 3 && now[next] >> 8 == a && Same(now[next], before[next])) {
        bytes += utf8Length[now[next] & 0xFF];
        ++next;
      }
      if (next >= to || now[next] >> 8 != a || Same(now[next], before[next]) || bytes >= ForwardCost(next - x)) break;
      Glyphs(now, x, next);
      x = next;
    }
    /* With autowrap off the cursor stays on column 80, or wraps on a
     * terminal that ignores the mode: unknown. */
    tx = x;
    if (tx == kColumns) tx = ty = -1;
    x = NextChange(now, before, x, to);
  }
  memcpy(shown + y * kColumns + from, now + from, sizeof(Cell) * (size_t)(to - from));
}

/* The changed rows, the cursor's last so that the cursor ends where its
 * writing does, then the cursor; one write. */
static int Send(void) {
  BlankAllStale();
  for (uint32_t left = dirty & ~(1u << cy); left != 0; left &= left - 1) SendRow(__builtin_ctz(left));
  if (dirty >> cy & 1) SendRow(cy);
  dirty = 0;
  MoveTo(cx, cy);
  const ssize_t bytes = o - out;
  o = out;
  return write(1, out, (size_t)bytes) == bytes;
}

int main(void) {
  int file = open("velmora.dat", O_RDONLY);
  if (file < 0) return 99;
  MakeUtf8();
  for (int n = 1; n < 20; ++n) {
    for (int k = 0; k < kLabel; ++k) labels[n][k] = CELL(kLabels[n][k], kWhite);
  }
  struct termios saved, raw;
  int tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  /* The terminal's cells are unknown: the first screen draws every cell. */
  memset(shown, 0xFF, sizeof shown);
  memset(ink, kColumns, sizeof ink);
  for (int row = 0; row < kRows; ++row) Mark(row, 0, kColumns);
  memset(lo, kColumns, sizeof lo);
  o = out;
  static const char kStart[] = "\033[?7l\033[0m\033[2J";
  memcpy(o, kStart, sizeof kStart - 1);
  o += sizeof kStart - 1;
  unsigned char r[kRecord];
  while (read(file, r, kRecord) == kRecord) {
    RecordScreen(r);
    if (!Send()) return 1;
    char key;
    if (read(0, &key, 1) != 1) break;
    LineEnd();
    if (key == 'q' || key == 'Q') break;
  }
  LineEnd();
  WRITE("End of file");
  LineEnd();
  LineEnd();
  if (!Send()) return 1;
  /* The shell's prompt goes under the last screen, from column 1. */
  static const char kEnd[] = "\033[0m\033[?7h";
  if (write(1, kEnd, sizeof kEnd - 1) < 0) return 1;
  if (tty) tcsetattr(0, TCSANOW, &saved);
  close(file);
  return 0;
}
