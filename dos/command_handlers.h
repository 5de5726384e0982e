// The handlers of the built-in commands, by the file that holds them. Each reads its arguments
// into a plain request first and acts only when that found no error.
#pragma once

#include "dos/command_line.h"
#include "dos/session.h"

namespace qvb::dos {

// commands_files.cpp
void run_md(Session& session, const CommandLine& command);
void run_cd(Session& session, const CommandLine& command);
void run_erase(Session& session, const CommandLine& command);
void run_rename(Session& session, const CommandLine& command);
void run_ver(Session& session, const CommandLine& command);
// commands_copy.cpp
void run_copy(Session& session, const CommandLine& command);
// commands_dir.cpp
void run_dir(Session& session, const CommandLine& command);
// commands_pkzip.cpp
void run_pkzip(Session& session, const CommandLine& command);
// commands_backup.cpp
void run_backup(Session& session, const CommandLine& command);
void run_restore(Session& session, const CommandLine& command);

}  // namespace qvb::dos
