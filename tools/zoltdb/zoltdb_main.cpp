// ZoltDB: the data files and indexes of Zolt applications from the command
// line.
#include <cstdio>
#include <string>
#include <vector>

#include "host/environment.hpp"
#include "tools/zoltdb/commands.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = zolt::zoltdb::run_zoltdb(args, zolt::host::Environment::from_process());
  if (std::fflush(stdout) != 0 && status == 0) {
    std::fprintf(stderr, "ZoltDB: cannot write to standard output\n");
    status = 1;
  }
  return status;
}
