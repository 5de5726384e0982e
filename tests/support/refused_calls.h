// A kernel that refuses some file calls, for the process that asks (a forked test child): a
// seccomp filter makes unnamed files (O_TMPFILE) unsupported, as on a file system without them, or
// refuses to link a descriptor into a directory, as for a process without CAP_DAC_READ_SEARCH or
// without /proc. The filter lasts for the process and its children.
#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace qvb::test {

struct RefusedCalls {
  bool unnamed_files = false;    // openat with O_TMPFILE: EOPNOTSUPP
  bool empty_path_link = false;  // linkat with AT_EMPTY_PATH: ENOENT (the call an unprivileged
                                 // process is refused)
  bool every_link = false;       // any linkat: EPERM
};

// Installs the filter in the calling process; false when the kernel took none.
inline bool refuse_calls(const RefusedCalls& refused) {
  constexpr unsigned kFlagsOfOpenat = offsetof(seccomp_data, args[2]);  // low word: little-endian
  constexpr unsigned kFlagsOfLinkat = offsetof(seccomp_data, args[4]);
  const auto load = [](unsigned offset) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
  };
  const auto deny = [](int error) {
    return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error));
  };
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  std::vector<sock_filter> program;
  if (refused.unnamed_files) {
    // nr == openat && (flags & __O_TMPFILE): refused; each block leaves the number loaded.
    program.push_back(load(offsetof(seccomp_data, nr)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
    program.push_back(load(kFlagsOfOpenat));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1));
    program.push_back(deny(EOPNOTSUPP));
  }
  if (refused.empty_path_link) {
    program.push_back(load(offsetof(seccomp_data, nr)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 3));
    program.push_back(load(kFlagsOfLinkat));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1));
    program.push_back(deny(ENOENT));
  }
  if (refused.every_link) {
    program.push_back(load(offsetof(seccomp_data, nr)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1));
    program.push_back(deny(EPERM));
  }
  program.push_back(allow);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace qvb::test
