/*
 * Gives five command handlers one shared behaviour: each ignores its parsed command line and shows
 * the same bad-command message on the session's screen, using nothing else of the session.
 */
#include "dos/commands.h"
#include "dos/messages.h"
namespace qvb::dos {
void run_copy(Session& s, const CommandLine&) {
  say(s.screen, messages::kBadCommand);
}
void run_dir(Session& s, const CommandLine&) {
  say(s.screen, messages::kBadCommand);
}
void run_pkzip(Session& s, const CommandLine&) {
  say(s.screen, messages::kBadCommand);
}
void run_backup(Session& s, const CommandLine&) {
  say(s.screen, messages::kBadCommand);
}
void run_restore(Session& s, const CommandLine&) {
  say(s.screen, messages::kBadCommand);
}
}  // namespace qvb::dos
