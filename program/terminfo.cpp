// The one place that reads the system's terminfo: term.h defines a macro for
// every capability name (lines, columns, tab...), so it stays in a file of
// its own.
// The program's own headers come first, before those macros exist.
#include "run_program.h"

#include <curses.h>
#include <term.h>

#include <string>

namespace velmora {

std::string TerminfoAcsc(const std::string& term) {
  if (term.empty()) return "";
  int status = 0;
  // A descriptor that is no terminal: the entry is read, no size asked.
  TERMINAL* const saved = cur_term;
  if (setupterm(term.c_str(), -1, &status) != OK) {
    cur_term = saved;
    return "";
  }
  std::string acsc;
  const char* const value = tigetstr("acsc");
  if (value != nullptr && value != reinterpret_cast<const char*>(-1)) acsc = value;
  del_curterm(cur_term);
  cur_term = saved;
  return acsc;
}

}  // namespace velmora
