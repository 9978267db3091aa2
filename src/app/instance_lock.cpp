/*
 * Holds an exclusive flock on one open file from acquire to release, with the descriptor in
 * lock_fd as the record that the lock is held.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "app/data_paths.h"

namespace sonavel {
namespace {

// The kept handle, from acquisition to release; -1 when not held.
int lock_fd = -1;

}  // namespace

std::filesystem::path lock_path() {
  return application_support_dir() / "instance.lock";
}

bool acquire_instance_lock() {
  // A second open of the file would be refused by this process's own lock, so a held one is
  // answered here.
  if (lock_fd >= 0) return true;
  std::filesystem::path path = lock_path();
  // Not truncated at open: until flock succeeds the file may hold another copy's process id.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot open the instance lock", path,
                                            std::error_code(errno, std::generic_category()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd, 0) == 0) {
    const char* data = pid.data();
    size_t left = pid.size();
    // write may take fewer bytes than asked: with 2 of 5 taken, the loop sends the last 3.
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  lock_fd = fd;
  return true;
}

void release_instance_lock() {
  int fd = std::exchange(lock_fd, -1);
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace sonavel
