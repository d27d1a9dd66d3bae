// The command line: options, help and version, and the choice of command.
#include <cstdio>
#include <exception>

#include "tools/zoltdb/commands.hpp"

namespace zolt::zoltdb {
namespace {

constexpr const char* kVersion = "ZoltDB 1.0";

// The text is written by hand and must be kept in step with kCommands, the checks in run_zoltdb
// and kDefaultWaitSeconds, whose 5 is spelled out here. It goes out through fputs, so a percent
// sign in it would need no doubling.
constexpr const char* kHelp =
    "Usage: ZoltDB COMMAND FILE[.DBF] [ARGUMENTS] [OPTIONS]\n"
    "Looks at, checks, repairs and moves data in and out of Zolt data files (.DBF)\n"
    "and their indexes (.NDX), with the same locks as the applications.\n"
    "\n"
    "Commands:\n"
    "  info FILE [X.NDX...]            the file's header and fields, and each index's key\n"
    "  dump FILE [--csv|--json] [--index X.NDX] [--deleted]\n"
    "                                  the records as CSV (the default) or JSON on\n"
    "                                  standard output, in file or index order\n"
    "  import FILE FROM.csv [--create FIELDS] [--index X.NDX...]\n"
    "                                  appends the rows of a CSV file; FIELDS such as\n"
    "                                  'NAME C 20, AMOUNT N 10 2, BORN D, OK L' makes\n"
    "                                  a new file; the indexes given are kept in step\n"
    "  check FILE [X.NDX...]           checks the file's layout and each index against\n"
    "                                  it; one line per problem, status 1 when any\n"
    "  reindex FILE X.NDX...           rebuilds the indexes from the records\n"
    "  reindex FILE X.NDX --key EXPR [--unique]\n"
    "                                  makes a new index with that key expression\n"
    "  pack FILE [X.NDX...]            removes the deleted records, rebuilds the indexes\n"
    "  export FILE --sqlite OUT.db [--table NAME] [--index X.NDX...]\n"
    "                                  copies the records into a table of an SQLite\n"
    "                                  database, the index keys as SQL indexes\n"
    "\n"
    "Options:\n"
    "  --csv, --json      the format of dump (CSV by default)\n"
    "  --index X.NDX      an index to order by (dump), keep in step (import) or\n"
    "                     export as an SQL index (export)\n"
    "  --deleted          dump deleted records too, with a first column \"*\"\n"
    "  --create FIELDS    import into a new file with these fields\n"
    "  --sqlite OUT.db    the database export writes to\n"
    "  --table NAME       the table export makes (default: the file's base name)\n"
    "  --key EXPR         the key expression of a new index, e.g. 'UPPER(NAME)'\n"
    "  --unique           the new index holds each key once\n"
    "  --wait SECONDS     how long info, dump and check wait for a lock another\n"
    "                     program holds before they give up (default 5)\n"
    "  --help, --version  this text, the version\n"
    "\n"
    "Exit status: 0 done, 1 refused, failed or problems found, 2 a bad command line.\n";

// Returns the status as well as printing, so a caller can end with `return usage(...)`. The
// message goes to stderr, which keeps it out of the records that dump writes to standard output.
int usage(const std::string& why) {
  std::fprintf(stderr, "ZoltDB: %s\nTry 'ZoltDB --help' for more information.\n", why.c_str());
  return kStatusUsage;
}

// What each command takes: positional arguments (at least, at most) and
// the options it allows.
struct CommandShape {
  const char* name;
  // Counts every positional argument after the command, not just data files: import's 2 are the
  // data file and the CSV.
  std::size_t min_files, max_files;
  const char* options;  // one letter per option: c csv, j json, i index, d deleted, C create, s sqlite, t table, k key, u unique, w wait
  int (*run)(Session&, const Options&);
};

// A 'w' among the letters does two things: it lets --wait through and makes run_zoltdb bound the
// lock waits, even when --wait is not given. An empty string, as for pack, refuses every option.
constexpr CommandShape kCommands[] = {
    {"info", 1, 1000, "w", run_info},
    {"dump", 1, 1, "cjidw", run_dump},
    {"import", 2, 2, "iC", run_import},
    {"check", 1, 1000, "w", run_check},
    {"reindex", 2, 1000, "ku", run_reindex},
    {"pack", 1, 1000, "", run_pack},
    {"export", 1, 1, "sti", run_export},
};

}  // namespace

int run_zoltdb(const std::vector<std::string>& args, const host::Environment& env) {
  // Looked for before anything else, so 'dump --help' prints the text though dump lacks its file.
  // The first of these options met decides.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kStatusOk;
    }
    if (a == "--version") {
      std::printf("%s\n", kVersion);
      return kStatusOk;
    }
  }
  if (args.empty()) return usage("no command given");
  // No option sets kept_bytes, threads or on_checked, so they keep their defaults from
  // commands.hpp.
  Options o;
  o.command = args[0];
  const CommandShape* shape = nullptr;
  for (const CommandShape& c : kCommands) {
    if (o.command == c.name) shape = &c;
  }
  if (shape == nullptr) return usage("unknown command '" + o.command + "'");
  std::string allowed = shape->options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value, even one that begins with a dash, and moves the loop's
    // own i past it. In 'dump F --wait 3', i goes from 2 to 3 and the loop resumes at 4. A
    // repeated option overwrites the slot, so the last one counts.
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    // An option the command does not allow fails its branch here and falls through to the dash
    // test below, which refuses it like an unknown one.
    auto allows = [&](char letter) { return allowed.find(letter) != std::string::npos; };
    bool ok = true;
    if (a == "--csv" && allows('c')) {
      o.csv = true;
    } else if (a == "--json" && allows('j')) {
      o.json = true;
    } else if (a == "--deleted" && allows('d')) {
      o.deleted = true;
    } else if (a == "--index" && allows('i')) {
      // A local slot, because --index may be repeated: each value is appended to the list instead
      // of replacing the one before.
      std::optional<std::string> x;
      ok = value(x);
      if (ok) o.indexes.push_back(*x);
    } else if (a == "--create" && allows('C')) {
      ok = value(o.create);
    } else if (a == "--sqlite" && allows('s')) {
      ok = value(o.sqlite);
    } else if (a == "--table" && allows('t')) {
      ok = value(o.table);
    } else if (a == "--key" && allows('k')) {
      ok = value(o.key);
    } else if (a == "--wait" && allows('w')) {
      ok = value(o.wait);
    } else if (a == "--unique" && allows('u')) {
      o.unique = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("'" + o.command + "' takes no option '" + a + "'");
    } else {
      // Positional arguments may stand between options; a lone '-' lands here too, being too short
      // for the dash test.
      o.files.push_back(a);
    }
    // `a` was bound before value() could move i, so it still names the option.
    if (!ok) return usage("option '" + a + "' needs a value");
  }
  if (o.files.size() < shape->min_files) return usage("'" + o.command + "' needs more arguments");
  if (o.files.size() > shape->max_files) return usage("'" + o.command + "' takes fewer arguments");
  if (o.csv && o.json) return usage("give --csv or --json, not both");
  int wait_seconds = kDefaultWaitSeconds;
  if (o.wait) {
    const std::string& w = *o.wait;
    // Must come before stoi: digits only and at most six of them mean that it can neither throw
    // nor overflow an int.
    if (w.empty() || w.size() > 6 || w.find_first_not_of("0123456789") != std::string::npos)
      return usage("--wait takes a number of seconds (0 to 999999)");
    wait_seconds = std::stoi(w);
  }
  if (o.command == "dump" && o.indexes.size() > 1) return usage("dump follows one index");
  if (o.unique && !o.key) return usage("--unique goes with --key");
  // Two files are the data file and one index. Only reindex allows --key, so no other command gets
  // refused here.
  if (o.key && o.files.size() != 2) return usage("--key makes one index at a time");
  if (o.command == "export" && !o.sqlite) return usage("export needs --sqlite OUT.db");
  if (o.command == "import" && o.create && !o.indexes.empty())
    return usage("--create makes a file without indexes; leave out --index");
  try {
    // Built inside the try, so running out of memory while it is set up is reported as well.
    Session session(env);
    // The looks never wait for ever: an application holds the record it
    // shows for as long as it shows it.
    if (std::string(shape->options).find('w') != std::string::npos) session.bound_waits(wait_seconds);
    const int status = shape->run(session, o);
    // A fatal engine message (733-735) asks for the end: the command has
    // failed its operation and stopped.
    if (const auto end = session.messages().end.status()) return *end == 0 ? kStatusFailed : *end;
    return status;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ZoltDB: out of memory\n");
    return kStatusFailed;
  }
}

// The plural is just an added "s", so the noun must be one that takes it; 0 gives "0 records".
std::string counted(long long n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// An item size of 1 makes fwrite return a byte count to compare; empty text gives true. Output is
// buffered, so a write error may only show at a later call or flush.
bool write_out(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace zolt::zoltdb
