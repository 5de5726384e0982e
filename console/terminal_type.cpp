// The terminal type's check against terminfo, apart from the rest of the backend: <term.h> makes
// a macro of every capability name.
#include "console/terminal_state.h"

#include <term.h>

namespace qvb::console::terminal_detail {

TypeProbe probe_terminal_type(const char* type, int fd) {
  int error = 0;
  if (setupterm(type, fd, &error) != OK) {
    return TypeProbe::Unknown;
  }
  char* cup = tigetstr("cup");
  const bool addresses_cursor =
      cup != nullptr && cup != reinterpret_cast<char*>(-1);  // NOLINT: terminfo's marker
  del_curterm(cur_term);
  return addresses_cursor ? TypeProbe::Usable : TypeProbe::NoCursorAddressing;
}

}  // namespace qvb::console::terminal_detail
