/*
 * Writes a file by filling a temporary neighbour and renaming it over the destination.
 * write_file_atomically first makes the folder, then writes, syncs and closes the temporary file
 * before the rename, while TempFileGuard undoes the work if a step throws. replace_data_file
 * resolves symbolic links and checks the folder before handing over to it. Failed system calls
 * become std::system_error carrying errno.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace sonavel {
namespace fs = std::filesystem;

namespace {

std::string quoted_path(const fs::path& path) {
  return "'" + path.string() + "'";
}

[[noreturn]] void throw_os_error(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Removes the temporary file unless it was renamed into place, whatever happened.
class TempFileGuard {
 public:
  TempFileGuard(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFileGuard() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void mark_renamed() { renamed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool renamed_ = false;
};

}  // namespace

// Makes `folder` and any missing parents, each with mode 0700.
void create_private_folders(const fs::path& folder) {
  // Collected from the deepest folder upwards and created in reverse: for /a/b/c with only /a
  // present, the list is /a/b/c, /a/b, and /a/b is made first.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) break;  // let mkdir or the file creation report it
    missing.push_back(p);
    // The root is its own parent, so without this check the walk would never end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      // Something else created it since the stat; its mode is left alone.
      if (errno == EEXIST) continue;
      throw_os_error(errno, "Could not create the folder " + quoted_path(*it));
    }
    // The umask may have taken bits away; the folder is private either way.
    ::chmod(it->c_str(), 0700);
  }
}

void write_file_atomically(const fs::path& destination, std::string_view body,
                           const std::function<void(const fs::path& temp)>& before_rename) {
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  create_private_folders(folder);

  // mkstemps fills in the six X's inside this buffer, and its 4 is the length of ".tmp".
  std::string name = (folder / ("." + destination.filename().string() + ".XXXXXX.tmp")).string();
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) throw_os_error(errno, "Could not create a temporary file in " + quoted_path(folder));
  TempFileGuard temp(fd, name);

  if (::fchmod(temp.fd(), 0600) != 0)
    throw_os_error(errno, "Could not protect " + quoted_path(temp.path()));
  // write may accept only part of the body, so each round continues after the bytes already taken.
  for (size_t written = 0; written < body.size();) {
    ssize_t n = ::write(temp.fd(), body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "Could not write " + quoted_path(temp.path()));
    written += static_cast<size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) throw_os_error(errno, "Could not write " + quoted_path(temp.path()));
  // Closed explicitly because close can still report a write error; it also sets the descriptor to
  // -1, so the guard won't close it twice.
  if (temp.close() != 0) throw_os_error(errno, "Could not write " + quoted_path(temp.path()));

  if (before_rename) before_rename(fs::path(temp.path()));

  if (::rename(temp.path().c_str(), destination.c_str()) != 0)
    throw_os_error(errno, "Could not replace " + quoted_path(destination));
  // From here the temporary name is gone, so the guard must not unlink it.
  temp.mark_renamed();
  ::chmod(destination.c_str(), 0600);  // already 0600 from the temporary file

  // Makes the rename itself durable; a folder that cannot be synced is no reason to fail.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void replace_data_file(const fs::path& file, std::string_view body) {
  std::error_code error;
  // Renaming over a symbolic link would replace the link itself, so the target's path is used.
  fs::path target = fs::is_symlink(file, error) ? fs::weakly_canonical(file) : file;
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(folder, error)) throw_os_error(ENOENT, "No folder " + quoted_path(folder));
  write_file_atomically(target, body);
}

}  // namespace sonavel
