// A small program for the end-to-end tests of the console on a real terminal:
// it draws box characters and colours, then shows the decoded code of every
// key until Escape.
//   console_probe          the full-screen probe (exit 0 on Escape)
//   console_probe lines    two lines of text, no addressing, then exit 0
//   console_probe echo     typed keys written as text until end of input
#include <string>
#include <string_view>

#include "console.h"
#include "run_program.h"
#include "system_console.h"

namespace {

using velmora::Console;

void DrawProbe(Console& console) {
  console.SetTextAttribute(0x07);
  console.ClearScreen();
  console.SetTextAttribute(0x5E);  // yellow on magenta, the menu frame
  console.MoveCursor(2, 2);
  console.Write("\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf");
  console.MoveCursor(2, 3);
  console.Write("\xb3 Probe  \xb3");
  console.MoveCursor(2, 4);
  console.Write("\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9");
  console.SetTextAttribute(0x4F);
  console.MoveCursor(2, 6);
  console.Write("White on red");
  console.SetTextAttribute(0x1E);
  console.MoveCursor(2, 7);
  console.Write("Yellow on blue");
  console.SetTextAttribute(0x07);
  console.MoveCursor(2, 8);
  console.Write("Arrow \x1b heart \x03 e-acute \x82");
  // The bottom-right cell, red: a clear writes it without the scroll that a
  // character written there would cause.
  console.SetTextAttribute(0x40);
  console.MoveCursor(80, 25);
  console.ClearToLineEnd();
  console.SetTextAttribute(0x07);
  console.MoveCursor(1, 10);
  console.Write("Ready. Keys:");
}

int RunProbe(Console& console) {
  DrawProbe(console);
  std::string shown;
  for (;;) {
    console.MoveCursor(14, 10);
    const int code = console.ReadKeyCode();
    if (code == 27) return 0;
    if (code == 0) {
      shown += " x" + std::to_string(console.ReadKeyCode());
    } else {
      shown += " c" + std::to_string(code);
    }
    // The latest keys, on one row.
    if (shown.size() > 74) shown.erase(0, shown.size() - 74);
    console.MoveCursor(1, 12);
    console.ClearToLineEnd();
    console.MoveCursor(1, 13);
    console.ClearToLineEnd();
    console.MoveCursor(1, 12);
    console.Write("Got:" + shown);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  auto backend = velmora::OpenSystemConsole(velmora::ConsoleOptionsFromEnvironment(mode == "alternate"));
  Console console(*backend, backend->StartAttribute());
  int status = 0;
  try {
    if (mode == "lines") {
      console.WriteLine("Probe line one");
      console.WriteLine("Box \xda\xc4\xbf and arrow \x1b");
    } else if (mode == "echo") {
      console.WriteLine("Echo:");
      for (;;) {
        const int code = console.ReadKeyCode();
        if (code == 0) {
          console.Write("[");
          console.WriteNumber(console.ReadKeyCode());
          console.Write("]");
        } else if (code == 13) {
          console.WriteLine();
        } else {
          console.Write(static_cast<char>(code));
        }
      }
    } else {
      status = RunProbe(console);
    }
  } catch (const velmora::BreakRequested&) {
    status = velmora::kBreakExitStatus;
  }
  backend->Finish(console.Screen());
  return status;
}
