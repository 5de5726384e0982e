// Mounts for tests (bind mounts, overlays) in a child process with a mount namespace of its own, so
// that nothing a test mounts outlives it. As root the namespace is a plain one; as another user it
// sits in a user namespace of its own, where the user is root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace qvb::test {

namespace detail {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Enters a mount namespace of its own whose mounts do not reach the parent's; "" or why not.
inline std::string enter_private_mounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "the user namespace's id maps could not be written";
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    return {};
  }
  if (errno != EINVAL) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  // Under a chroot "/" is no mount point: make private the mount that holds the temporary
  // directories instead, and go on only when one does (else a mount could reach the parent's).
  if (::mount(nullptr, "/tmp", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / and /tmp private: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace detail

// Runs `body` in a child process with mounts of its own and returns what it returned ("" for
// success), or why the child could not have them or did not end.
inline std::string in_private_mounts(const std::function<std::string()>& body) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return "fork failed";
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = detail::enter_private_mounts();
    if (report.empty()) {
      report = body();
    }
    for (std::string_view rest = report; !rest.empty();) {
      const ssize_t written = ::write(fds[1], rest.data(), rest.size());
      if (written <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return report + "\nthe child did not end normally (status " + std::to_string(status) + ")";
  }
  return report;
}

// Mounts an overlay at `merged` of `lower` under `upper` (`work` beside it); "" or why not.
inline std::string mount_overlay(const std::filesystem::path& lower,
                                 const std::filesystem::path& upper,
                                 const std::filesystem::path& work,
                                 const std::filesystem::path& merged) {
  std::filesystem::create_directories(lower);
  std::filesystem::create_directories(upper);
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(merged);
  const std::string options =
      "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
    return "mounting an overlay at " + merged.string() + ": " + std::strerror(errno);
  }
  return {};
}

// Makes the directory `from` show at `to` as well; "" or why not.
inline std::string bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "bind-mounting " + from.string() + " at " + to.string() + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace qvb::test
