/*
 * Every destination ends up as one writable descriptor, whether it leads to a file or to a shell
 * command's standard input. open() picks the route by name and hands over to open_file() or
 * open_command(); write() and copy_from() then push bytes through that descriptor without caring
 * which it is. close() ends the output, waits for a command and puts SIGPIPE handling back, so a
 * command's own failure shows up only there.
 */
#include "host/printer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "host/environment.hpp"
#include "host/file_system.hpp"

extern char** environ;

namespace zolt::host {
namespace {

constexpr std::string_view kDefaultPrinter = "|lp";

std::string upper_device(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  // Only one colon goes: "lpt1:" becomes "LPT1", while "lpt1::" becomes "LPT1:" and matches no
  // device.
  if (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

bool is_unopenable_device(const std::string& u) {
  return u == "CON" || u == "AUX" || u == "COM1" || u == "COM2" || u == "COM3" || u == "COM4";
}

}  // namespace

struct PrintDevice::SavedSignal {
  struct sigaction action {};
};

// Constructor and destructor are defined here because unique_ptr needs the complete SavedSignal to
// delete it.
PrintDevice::PrintDevice() = default;
// The result is dropped, so a caller who must know whether the command succeeded has to call
// close() first.
PrintDevice::~PrintDevice() { close(); }

bool is_printer_name(std::string_view dos_name) {
  const std::string u = upper_device(dos_name);
  return u == "PRN" || u == "LPT1" || u == "LPT2" || u == "LPT3";
}

bool PrintDevice::open(std::string_view dos_name, const FileSystem& fs, const Environment& env) {
  close();
  errno_ = 0;
  const std::string u = upper_device(dos_name);
  if (is_printer_name(dos_name)) {
    std::string target = env.get("ZOLT_PRINTER").value_or(std::string(kDefaultPrinter));
    // A variable set to nothing counts as unset, which also gives the check of target[0] a real
    // character.
    if (target.empty()) target = kDefaultPrinter;
    if (target[0] == '|') return open_command(target.substr(1));
    return open_file(target);
  }
  if (u == "NUL") return open_file("/dev/null");
  if (is_unopenable_device(u)) {
    errno_ = ENODEV;
    return false;
  }
  const std::string path = fs.host_path(dos_name);
  if (path.empty()) {
    errno_ = ENOENT;
    return false;
  }
  return open_file(path);
}

bool PrintDevice::open_file(const std::string& host_path) {
  fd_ = ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) errno_ = errno;
  return fd_ >= 0;
}

bool PrintDevice::open_command(const std::string& command) {
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see its end. The dup2 copy on standard input does not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    errno_ = errno;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The command starts with default signal handling and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so they have to be reset explicitly.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCHLD, SIGWINCH, SIGCONT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[0]);
  // posix_spawn returns the error number. An unknown command still passes here, since the shell
  // itself starts and later exits with 127.
  if (rc != 0) {
    ::close(pipe_fds[1]);
    errno_ = rc;
    return false;
  }
  pid_ = pid;
  fd_ = pipe_fds[1];
  // A command that stops reading must fail our writes, not end the program.
  auto saved = std::make_unique<SavedSignal>();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The old action is kept only if the change worked, so close() restores nothing it did not
  // replace. The ignore applies to the whole process.
  if (::sigaction(SIGPIPE, &ignore, &saved->action) == 0) saved_sigpipe_ = std::move(saved);
  return true;
}

bool PrintDevice::write(std::string_view bytes) {
  if (fd_ < 0) {
    errno_ = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return false;
    }
    if (n == 0) {
      errno_ = EIO;
      return false;
    }
    // If 60 of 100 bytes are taken, the next round offers the remaining 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

OsResult PrintDevice::copy_from(const std::string& from, std::vector<std::uint8_t>& buffer) {
  struct stat in_st{};
  if (::stat(from.c_str(), &in_st) != 0) return {false, errno, false, false};
  if (!S_ISREG(in_st.st_mode)) return {false, S_ISDIR(in_st.st_mode) ? EISDIR : EINVAL, false, false};
  // Appending a file to itself would never reach its end.
  struct stat out_st{};
  // Device and inode numbers also catch the same file under another path or hard link.
  if (fd_ >= 0 && pid_ < 0 && ::fstat(fd_, &out_st) == 0 && in_st.st_dev == out_st.st_dev &&
      in_st.st_ino == out_st.st_ino) {
    return {false, 0, false, false};
  }
  File in;
  if (!in.open(from, File::Mode::Read)) return {false, in.last_error(), false, false};
  std::uint64_t offset = 0;
  for (;;) {
    long n = in.read_at(offset, buffer.data(), buffer.size());
    if (n < 0) return {false, in.last_error(), true, false};
    if (n == 0) return {true, 0, false, false};
    if (!write(std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)))) {
      // The last flag is true only here, telling a failed write from a failed read.
      return {false, errno_, true, true};
    }
    offset += static_cast<std::uint64_t>(n);
  }
}

bool PrintDevice::close() {
  if (fd_ < 0) return true;
  bool ok = true;
  // This must precede waitpid: a command reading to the end of its input would otherwise never
  // exit, and both sides would wait forever.
  if (::close(fd_) != 0) {
    errno_ = errno;
    ok = false;
  }
  fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // An error from closing the descriptor takes precedence over the command's status.
      if (ok) errno_ = EIO;
      ok = false;
    }
    pid_ = -1;
  }
  if (saved_sigpipe_) {
    ::sigaction(SIGPIPE, &saved_sigpipe_->action, nullptr);
    saved_sigpipe_.reset();
  }
  return ok;
}

}  // namespace zolt::host
