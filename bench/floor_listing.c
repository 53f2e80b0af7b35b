/* The least a player listing can do on a terminal: for each 262-byte record of
 * velmora.dat, one write() that clears the screen and draws the 21 labelled
 * rows and the prompt, then one read() of a key. It sets the yardstick that
 * the benchmark holds the real listing against, so it does nothing more. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { kRecord = 262 };

static int16_t I16(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }
static int32_t I32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

/* A text field: length byte, then at most capacity characters. */
static int Text(char* out, const unsigned char* p, int capacity) {
  int n = p[0] > capacity ? capacity : p[0];
  memcpy(out, p + 1, (size_t)n);
  return n;
}

int main(void) {
  int file = open("velmora.dat", O_RDONLY);
  if (file < 0) {
    perror("velmora.dat");
    return 99;
  }
  struct termios saved, raw;
  int tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  unsigned char r[kRecord];
  char screen[4096];
  for (;;) {
    if (read(file, r, kRecord) != kRecord) break;
    char* s = screen;
    char name[64], alias[64], date[32], willing[64], unwilling[64], snap[32], items[64];
    name[Text(name, r + 0, 35)] = 0;
    alias[Text(alias, r + 36, 35)] = 0;
    date[Text(date, r + 72, 18)] = 0;
    willing[Text(willing, r + 115, 45)] = 0;
    unwilling[Text(unwilling, r + 161, 45)] = 0;
    snap[Text(snap, r + 212, 12)] = 0;
    char* it = items;
    for (int k = 1; k <= 5; ++k) {
      int16_t v = I16(r + 101 + 2 * k);
      if (v != 0) it += sprintf(it, "#%d ", v);
    }
    if (it == items) strcpy(items, "NONE");
    s += sprintf(s,
                 "\033[H\033[97m\033[2J\r\n"
                 "BBS Name:    %s\r\nGame Alias:  %s\r\nLast Date:   %s\r\n"
                 "Score:       %d\r\nSexperience: %d\r\nTurns:       %d\r\n"
                 "Sex:         %c\r\nPreferrence: %c\r\nResistance:  %d\r\n"
                 "Willing:     %s\r\nUnWilling:   %s\r\nArea Number: %d\r\n"
                 "Status:      %s\r\nProtection:  %s\r\nDead:        %s\r\n"
                 "SnapShot:    %s\r\nHas items:   %s\r\nRobot:       %s\r\n"
                 "ANSI Pics:   %s\r\n\r\n"
                 "\033[93mPress <Q>uit or any other key for more\033[97m",
                 name, alias, date, I32(r + 91), I16(r + 225), I16(r + 95), r[101], r[102],
                 I16(r + 113), willing, unwilling, I16(r + 207), r[209] == 1 ? "READY!" : "RECOVERING",
                 r[210] ? "YES" : "NO", r[211] ? "YES" : "NO", snap, items, r[228] ? "YES" : "NO",
                 r[227] ? "ENABLED" : "DISABLED");
    if (write(1, screen, (size_t)(s - screen)) < 0) break;
    char key;
    if (read(0, &key, 1) != 1) break;
    if (key == 'q' || key == 'Q') break;
  }
  static const char kEnd[] = "\r\n\r\nEnd of file\r\n\r\n\033[0m";
  if (write(1, kEnd, sizeof kEnd - 1) < 0) return 1;
  if (tty) tcsetattr(0, TCSANOW, &saved);
  close(file);
  return 0;
}
