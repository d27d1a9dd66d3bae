/*
 * Finds a program, forks, and waits for the child while the console is suspended. A close-on-exec
 * pipe tells a failed exec from a program that ran and returned an error itself. The order
 * matters: the pipe exists before the fork, the console gives up the terminal before the child
 * starts, and it resumes only after the child has been waited for.
 */
#include "host/os_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/console.hpp"

extern char** environ;

namespace zolt::host {
namespace {

bool is_executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_program(const std::string& program, const std::string& path_var) {
  if (program.find('/') != std::string::npos) return program;
  std::size_t pos = 0;
  // The test is <= so that an empty last piece counts too: "/bin:" tries /bin and then the working
  // directory, and an empty path_var tries only the working directory.
  while (pos <= path_var.size()) {
    std::size_t colon = path_var.find(':', pos);
    if (colon == std::string::npos) colon = path_var.size();
    std::string dir = path_var.substr(pos, colon - pos);
    pos = colon + 1;
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable(candidate)) return candidate;
  }
  return {};
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char* const* argv, int report_fd) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // An exec keeps ignored signals ignored, so they must be reset here. The dispositions of SIGKILL
  // and SIGSTOP cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  int e = errno;
  ssize_t ignored = ::write(report_fd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

int run_child(Console& console, const std::string& program, const std::vector<std::string>& args,
              const std::string& path_var) {
  std::string path = find_program(program, path_var);
  if (path.empty() || args.empty()) return -1;
  std::vector<std::string> copies = args;
  // These pointers lead into `copies`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child tells through this pipe why exec failed; a successful exec
  // closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  // Output still buffered here must come out before the child's own.
  std::fflush(nullptr);
  console.suspend();
  pid_t pid = ::fork();
  if (pid == 0) exec_child(path.c_str(), argv.data(), report[1]);
  ::close(report[1]);
  int status = -1;
  if (pid > 0) {
    int exec_errno = 0;
    ssize_t n;
    do {
      // Gives 0 once a successful exec has closed the pipe, or the child's errno when it failed.
      // The parent's write end must be closed first, or the end would never be seen.
      n = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    int st = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    // With an errno received (n > 0) the child's 127 is dropped and -1 stays.
    if (n <= 0 && w == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  ::close(report[0]);
  console.resume();
  return status;
}

}  // namespace zolt::host
