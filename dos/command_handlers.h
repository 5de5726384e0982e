// The handlers of the built-in commands, by the file that holds them. The command table reads
// each command's arguments into its plain request first (command_requests.h) and calls the
// handler only when that found no error.
#pragma once

#include "dos/command_requests.h"
#include "dos/session.h"

namespace qvb::dos {

// commands_files.cpp
void run_md(Session& session, const MdRequest& request);
void run_cd(Session& session, const CdRequest& request);
void run_erase(Session& session, const TargetRequest& request);
void run_rename(Session& session, const RenameRequest& request);
void run_ver(Session& session);
// commands_copy.cpp
void run_copy(Session& session, const CopyRequest& request);
// What copy prints after any message that ends it: "        0 file(s) copied".
void say_none_copied(Session& session);
// commands_dir.cpp
void run_dir(Session& session, const DirRequest& request);
// commands_pkzip.cpp
void run_pkzip(Session& session, const PkzipRequest& request);
// commands_backup.cpp
void run_backup(Session& session, const BackupRequest& request);
void run_restore(Session& session, const RestoreRequest& request);

}  // namespace qvb::dos
