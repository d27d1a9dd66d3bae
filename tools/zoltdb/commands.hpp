// The commands of ZoltDB, each over one Session: what the command line
// asked for, and the exit status (0 done, 1 refused or failed, or for
// check: problems found; 2 a command line that makes no sense).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/zoltdb/session.hpp"

namespace zolt::zoltdb {

inline constexpr int kStatusOk = 0, kStatusFailed = 1, kStatusUsage = 2;
// How long info, dump and check wait for a lock another program holds
// (an application holds the record it shows) before they give up.
inline constexpr int kDefaultWaitSeconds = 5;

struct Options {
  std::string command;
  std::vector<std::string> files;    // the positional arguments after the command
  std::vector<std::string> indexes;  // --index, in order
  bool csv = false, json = false, deleted = false, unique = false;
  std::optional<std::string> create, sqlite, table, key, wait;
  // import: the most bytes of checked records held for writing (a larger
  // import converts the CSV again as it writes), and a call once every row
  // is checked, before anything is written.
  std::size_t kept_bytes = std::size_t{64} << 20;
  // import: the threads that check a CSV read whole (one that fits in
  // kept_bytes); 0 for as many as the machine has (up to 8) once the CSV
  // has a megabyte, a count given whatever its size.
  int threads = 0;
  std::function<void()> on_checked;
};

// The whole program: parses `args` (without the program name), runs the
// command and returns the exit status.
int run_zoltdb(const std::vector<std::string>& args, const host::Environment& env);

int run_info(Session& s, const Options& o);
int run_dump(Session& s, const Options& o);
int run_import(Session& s, const Options& o);
int run_check(Session& s, const Options& o);
int run_reindex(Session& s, const Options& o);
int run_pack(Session& s, const Options& o);
int run_export(Session& s, const Options& o);

// The descriptors of the open data file in `slot`.
std::vector<db::FieldDescriptor> fields_of(Session& s, int slot);
// "1 record", "2 records": `n` and the noun, in the plural unless n is 1.
std::string counted(long long n, const std::string& noun);
// Writes `text` to standard output; false when it cannot be written.
bool write_out(std::string_view text);

}  // namespace zolt::zoltdb
