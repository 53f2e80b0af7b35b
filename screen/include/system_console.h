// The console backend of a running program: a real terminal when its input or
// output is one, plain byte streams otherwise.
//
// Output to a terminal has two phases. Until the program first places text by
// address, it streams at the shell's cursor like a plain text stream, so that
// a usage text or an error message stays in the terminal after the program
// ends. At the first addressed operation the backend takes the screen (raw
// output, autowrap off, optionally the alternate screen) and from then on sends
// the renderer's diff of the model before every key read.
//
// Output to a file or pipe, or to a terminal whose TERM is dumb or unset, is a
// plain text stream: glyphs in the character set, "\n" for a line feed and
// "\f" for a cleared screen, nothing else; or, with screensAsText, the screens
// themselves as pages of plain text. Keys come from the terminal in raw mode,
// or as bytes from a file or pipe, with the same decoding.
//
// On a terminal the backend also suspends the program for Ctrl-Z and SIGTSTP
// and redraws it when it continues, shows 24 of the 25 rows on an 80x24
// terminal, and refuses keys while a smaller one shows its size notice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "console.h"
#include "file_error.h"

namespace velmora {

// The character set for a terminal: the user's choice when there is one; then
// code page 437 for the BBS terminals that speak it, by name (pc3, cons25,
// ansi, ansi-bbs, scoansi, pcansi..., syncterm...) or, for a TERM that
// TermTellsLineDrawing does not know, by a terminfo acsc that draws lines
// with code page 437 bytes; then the locale's codeset
// (nl_langinfo(CODESET)): UTF-8, or ASCII for every other codeset.
Charset ChooseCharset(std::string_view codeset, std::string_view term, std::string_view acsc,
                      std::optional<Charset> chosen);

// True when TERM alone says how the terminal draws lines: a code page 437
// name above, a terminal of the VT100 line (xterm, screen, tmux, linux,
// vt220...), or a dumb one, which gets no screens. Its acsc then need not be
// looked up.
bool TermTellsLineDrawing(std::string_view term);

// True when a terminfo acsc string (pairs of a DEC line-drawing letter and
// the byte the terminal draws it with) puts every line piece of the frame,
// l k m j q x, on the code page 437 byte of that piece: "l\332q\304...".
bool AcscDrawsCp437(std::string_view acsc);

// Everything the backend takes from its process; the caller reads the
// environment, so the backend runs the same on any pair of descriptors.
struct SystemConsoleOptions {
  // Full-screen output goes to the terminal's alternate screen, so the shell's
  // screen comes back at the end (the configuration utility). Without it the
  // last screen stays on the terminal above the shell's prompt (the listing).
  bool alternateScreen = false;
  // Output that is not a terminal shows the screens instead of following the
  // text: once the program first clears the screen or places text by
  // address, the whole 80x25 screen is written as plain text before each key
  // read (25 lines without their trailing blanks, then a form feed), when it
  // differs from the last one written. Text before that streams as usual.
  bool screensAsText = false;
  // No keys at all: the text streams as into a file even on a terminal, the
  // input is never read, and every key read gives this character at once.
  // Ctrl-Break still comes as a signal.
  std::optional<char> everyKey;
  // When set, changes each line of plain text (streamed, or a screen written
  // as text) before its line end, in place: text from lineStart on, in the
  // character set that it goes out in. A line that a flush cuts is changed
  // in two parts.
  std::function<void(std::string& text, std::size_t lineStart, Charset charset)> streamLineFilter;
  int inputFd = 0;
  int outputFd = 1;
  // The values of TERM and COLORTERM, empty when unset: they choose the colours.
  std::string term;
  std::string colorterm;
  // TERM's acsc in the system's terminfo, empty when it has none. With TERM,
  // the codeset and charset it chooses the character set.
  std::string acsc;
  // The character-type locale in force (LC_ALL, else LC_CTYPE, else LANG),
  // empty when none is set.
  std::string locale;
  // That locale's character set as nl_langinfo(CODESET) names it: "UTF-8",
  // or "ANSI_X3.4-1968" for LC_ALL=C. With TERM and charset it chooses the
  // character set of the terminal and of the text stream.
  std::string codeset = "UTF-8";
  // The characters of bytes 0x80-0xFF in a one-byte codeset, as Unicode code
  // points (0 where the set has none): typed characters in an ASCII terminal's
  // locale. All 0 for a multi-byte codeset.
  std::array<char32_t, 128> oneByteCharacters{};
  // The user's --charset, which wins over TERM and the locale.
  std::optional<Charset> charset;
  // The value of ESCDELAY (milliseconds), empty when unset.
  std::string escapeDelay;
};

class SystemBackend : public ConsoleBackend {
 public:
  // The attribute that the console starts with.
  uint8_t StartAttribute() const { return kGreyOnBlack; }
  // Shows the final model, drains pending keys and gives the terminal back in
  // its normal mode. Safe to call more than once; the destructor calls it too.
  virtual void Finish(const ScreenModel& screen) = 0;
  // True once full-screen output went to the alternate screen, whose text is
  // gone from the terminal when the program has ended.
  virtual bool UsedAlternateScreen() const = 0;
  // True once a write to the output failed (a full disk, a closed pipe).
  virtual bool OutputFailed() const = 0;
  // True once the reader of the output went away (a closed pipe).
  virtual bool OutputClosed() const = 0;
  // The errno of a failed write to an output that is no terminal (ENOSPC on
  // a full disk); 0 when none failed, or when the output was a closed pipe
  // or a terminal that went away, which end the run as a hang-up does.
  virtual int WriteError() const = 0;
  // True once keys from a file or pipe ended, as a script's keys run out
  // (a terminal that hangs up is no such end).
  virtual bool KeysRanOut() const = 0;
};

// Takes over the descriptors of the options for the console: raw keys on an
// input terminal, and the process's signal handling until Finish. One at a
// time: a second open before the first is finished throws std::logic_error.
std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options);

// The character set that the backend speaks to a terminal with these options.
Charset TerminalCharset(const SystemConsoleOptions& options);

// Thrown by RunOnSystemConsole when the terminal could not be taken over.
struct ConsoleUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs a program's body on a console over the system backend and gives the
// terminal back however the body ends. Returns the body's result, 255
// after Ctrl-Break, or kOutputClosedStatus once the output's reader went
// away, whatever the body did then (with "^C" on the shell's screen too when the forms were on
// the alternate screen). Any other exception comes out of here unchanged,
// once the terminal is back in its normal mode, for the program to report.
// A write that failed (WriteError) throws OutputError, whether the
// body returned or its key read stopped it, since the user never saw what it
// wrote; a body that succeeds while its terminal went away throws
// std::runtime_error.
// When keysRanOut is given, it is set when the break was the end of keys
// from a file or pipe.
int RunOnSystemConsole(const SystemConsoleOptions& options, const std::function<int(Console&)>& body,
                       bool* keysRanOut = nullptr);

}  // namespace velmora
