/*
 * Builds a closed-off desktop session out of child processes: first a D-Bus daemon on a socket in
 * the temporary home, then a keyring daemon connected to it. The bus address is read from the
 * first daemon's output and added to the environment of the second. Any step that fails leaves its
 * reason in error_ and ends the start-up. Teardown goes the other way, keyring before bus, and the
 * folder is removed last.
 */
#include "support/private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace sonavel::testing {

namespace {

// Applies separately to the bus address and to the keyring's bus name, so a slow start can take up
// to twice this.
constexpr auto kStartLimit = std::chrono::seconds(10);

// A session bus that starts nothing on demand: only what the test runs provides a name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts `argv` with exactly `environment`; `in` and `out` (or -1) become its standard input
// and output, standard error goes nowhere.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 stay open across exec, while the pipe's own descriptors are
  // close-on-exec and vanish in the child.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers but doesn't write through them; the strings belong to
  // the caller.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The first line `fd` gives within the start limit.
std::string read_line(int fd) {
  // Gives back what has arrived so far, possibly nothing, when the time runs out or the writer
  // closes its end.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so the deadline is checked again even when the daemon stays
    // silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // End of file, as when the daemon exits early, stops the wait at once. That requires our own
    // copy of the write end to be closed beforehand.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// One private connection to the bus at `address`, closed with the object. A failed connection
// leaves the pointer null, and every call then returns false.
struct BusCall {
  GDBusConnection* connection = nullptr;
  explicit BusCall(const std::string& address) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusCall() {
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }
  // Calls and drops the answer; false on any error.
  bool call(const char* name, const char* path, const char* interface, const char* method,
            GVariant* arguments, GVariant** reply = nullptr) {
    if (!connection) return false;
    // Waits at most 5000 ms for the answer, so a call to a frozen daemon ends in false. When
    // `reply` is given, the caller owns the answer and must unref it.
    GVariant* answer =
        g_dbus_connection_call_sync(connection, name, path, interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!answer) return false;
    if (reply)
      *reply = answer;
    else
      g_variant_unref(answer);
    return true;
  }
};

}  // namespace

PrivateKeyring::PrivateKeyring(Options options) {
  runtime_dir_ = dir_.path() / "run";
  std::filesystem::create_directories(runtime_dir_);
  // Owner-only access, which programs expect of XDG_RUNTIME_DIR.
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_.path() / "data");
  // Exactly these, so nothing of ours (a key in the environment, a display) reaches them.
  const char* path = std::getenv("PATH");
  environment_ = {"HOME=" + dir_.path().string(),
                  "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                  "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                  "XDG_CACHE_HOME=" + (dir_.path() / "cache").string(),
                  "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                  std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                  "LANG=C.UTF-8"};
  // The keyring needs the bus address, so without a bus it is not tried and error_ keeps the first
  // reason.
  if (!start_bus()) return;
  if (options.with_keyring) start_keyring();
}

PrivateKeyring::~PrivateKeyring() {
  // A process held by SIGSTOP doesn't act on SIGTERM until it continues; without this a frozen
  // daemon would use up the whole grace period in stop().
  thaw();
  stop(keyring_pid_);
  stop(bus_pid_);
}

std::vector<pid_t> PrivateKeyring::children() const {
  std::vector<pid_t> pids;
  for (pid_t pid : {bus_pid_, keyring_pid_})
    if (pid > 0) pids.push_back(pid);
  return pids;
}

bool PrivateKeyring::start_bus() {
  std::string config = kBusConfig;
  std::string socket = (runtime_dir_ / "bus").string();
  // 8 is the length of "@SOCKET@".
  config.replace(config.find("@SOCKET@"), 8, socket);
  write_file(dir_.path() / "bus.conf", config);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  // --print-address=1 writes the address to descriptor 1, which spawn() has tied to the pipe.
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(),
                    "--nofork", "--print-address=1"},
                   environment_, -1, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (bus_pid_ > 0) bus_address_ = read_line(pipe_fds[0]);
  ::close(pipe_fds[0]);
  // Covers both a failed spawn and a daemon that exited or stayed silent without printing an
  // address.
  if (bus_address_.empty()) {
    error_ = "dbus-daemon did not start (is the dbus package installed?)";
    return false;
  }
  // Must come before start_keyring(), which hands this environment to its daemon.
  environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return true;
}

bool PrivateKeyring::start_keyring() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  // --unlock creates the login keyring with the password read from standard input; an empty
  // one would make it ask in a window instead.
  keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       environment_, pipe_fds[0], -1);
  ::close(pipe_fds[0]);
  const std::string password = "throw-away-password";
  // The 19 bytes fit in the pipe's buffer, so this doesn't wait for the daemon to read. Closing
  // the write end afterwards marks the end of the password, as no newline is sent.
  bool written = ::write(pipe_fds[1], password.data(), password.size()) ==
                 static_cast<ssize_t>(password.size());
  ::close(pipe_fds[1]);
  if (keyring_pid_ <= 0 || !written) {
    error_ = "gnome-keyring-daemon did not start (is the gnome-keyring package installed?)";
    return false;
  }
  // It may answer its own start before it owns its bus name.
  BusCall bus(bus_address_);
  // Asks the bus itself every 10 ms whether the name has an owner; a failed call simply counts as
  // "not yet".
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    GVariant* reply = nullptr;
    if (bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), &reply)) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      if (owned) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "gnome-keyring-daemon never owned org.freedesktop.secrets";
  return false;
}

// Uses a connection of its own for the one call. On a bus without a keyring nothing owns the name
// and nothing can be activated, so the result is false.
bool PrivateKeyring::lock() {
  BusCall bus(bus_address_);
  const char* collections[] = {"/org/freedesktop/secrets/collection/login"};
  return bus.call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                  "org.freedesktop.Secret.Service", "Lock",
                  g_variant_new("(@ao)", g_variant_new_objv(collections, 1)));
}

void PrivateKeyring::freeze() {
  // SIGSTOP can't be caught or ignored, and the daemon's bus connection stays open meanwhile.
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}

void PrivateKeyring::thaw() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

// Asks with SIGTERM, allows 3 seconds, then kills. The child is reaped on either path so no zombie
// remains.
void PrivateKeyring::stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  // Zero means still running; the child's pid or an error ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Written through the reference, so children(), freeze() and a second stop() no longer use a
  // number the system may give to another process.
  pid = -1;
}

}  // namespace sonavel::testing
