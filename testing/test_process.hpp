// For tests: runs a program with arguments and extra environment variables,
// standard input from /dev/null, and returns its exit status with what it
// wrote to standard output and standard error. Also temporary directories
// and whole-file reads.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zolt::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A fresh directory under the system's temporary directory, removed at scope end.
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zolt-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Runs `argv` (argv[0] is the program's path). `env` entries are added to
// (or replace) the test's own environment; an empty value removes one.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                                 const std::string& cwd = "") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars.erase("ZOLT_KEYS");
  vars.erase("ZOLT_SCREEN");
  vars.erase("ZOLT_LOG");
  vars.erase("ZOLT_TRACE");
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // The output files live in a fresh directory of their own.
  TempDir outputs;
  const std::string out_path = outputs / "out", err_path = outputs / "err";
  int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  std::string shell_cwd;
  if (!cwd.empty()) {
    // posix_spawn has no portable chdir action here: go through /bin/sh.
    shell_cwd = "cd \"$0\" && exec \"$@\"";
    args.insert(args.begin(), {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), shell_cwd.data(),
                               const_cast<char*>(cwd.c_str())});
  }
  pid_t pid = 0;
  ProcessResult r;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out_fd);
  close(err_fd);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace zolt::testing
