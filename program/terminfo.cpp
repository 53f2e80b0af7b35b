// The one place that reads the system's terminfo. The library is opened only
// for a TERM that needs asking: linked in, its relocations alone would cost
// every start-up more than the program's own work, and the lookup is rarely
// needed. term.h is here for the functions' types only, and defines a macro
// for every capability name (lines, columns, tab...), so it comes last.
#include "run_program.h"

#include <dlfcn.h>

#include <string>

#include <curses.h>
#include <term.h>

namespace velmora {
namespace {

template <typename Function>
Function* Symbol(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}


}  // namespace

std::string TerminfoAcsc(const std::string& term) {
  if (term.empty()) return "";
  // Opened once and never closed: the library keeps caches of its own, which
  // would be lost, not freed, with its data at a close.
  static void* const library = dlopen(VELMORA_TINFO_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return "";
  auto* const setupTerm = Symbol<decltype(::setupterm)>(library, "setupterm");
  auto* const getString = Symbol<decltype(::tigetstr)>(library, "tigetstr");
  auto* const setCurrent = Symbol<decltype(::set_curterm)>(library, "set_curterm");
  auto* const deleteTerminal = Symbol<decltype(::del_curterm)>(library, "del_curterm");
  if (setupTerm == nullptr || getString == nullptr || setCurrent == nullptr || deleteTerminal == nullptr) return "";
  int status = 0;
  // A descriptor that is no terminal: the entry is read, no size asked.
  if (setupTerm(term.c_str(), -1, &status) != OK) return "";
  std::string acsc;
  const char* const value = getString("acsc");
  if (value != nullptr && value != reinterpret_cast<const char*>(-1)) acsc = value;
  deleteTerminal(setCurrent(nullptr));
  return acsc;
}

}  // namespace velmora
