// The OS functions on real directories: called directly on a runtime whose
// drives are temporary directories, and from listings run by ZoltRT.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <variant>

#include "common/expr_builder.hpp"
#include "host/file_system.hpp"
#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Arg {
  Arg(double x) : v(x) {}
  Arg(int x) : v(static_cast<double>(x)) {}
  Arg(std::string s) : v(std::move(s)) {}
  Arg(const char* s) : v(std::string(s)) {}
  Arg(common::Variable* r) : v(r) {}
  std::variant<double, std::string, common::Variable*> v;
};

enum Slot : std::uint16_t { NAMES, SIZES, STAMPS, ATTRS, STAT, SMALL, WORDS };

// A runtime whose drive C is a temporary directory, which is also the
// working directory; D is a second one. The working directory is put back.
struct System : ::testing::Test {
  System() {
    host::Environment env;
    env.set("ZOLT_DRIVE_C", c.path);
    env.set("ZOLT_DRIVE_D", d.path);
    env.set("ZOLT_DRIVE_A", c / "floppy");
    env.set("ZOLT_DRIVE_E", "/dev");
    env.set("ZOLT_LOG", log_dir / "log.txt");
    EXPECT_EQ(::chdir(c.path.c_str()), 0);
    app = std::make_unique<testing::TestApp>("", env);
    format::ListingDescription l;
    l.variables = {{"N$", 0x81, {10, 0, 0}, 0, NAMES},  {"S", 0x82, {10, 0, 0}, 0, SIZES},
                   {"T", 0x82, {10, 0, 0}, 0, STAMPS},  {"A", 0x82, {10, 0, 0}, 0, ATTRS},
                   {"ST", 0x82, {8, 2, 0}, 0, STAT},    {"SM", 0x82, {7, 0, 0}, 0, SMALL},
                   {"W$", 0x81, {3, 0, 0}, 0, WORDS}};
    app->load(l);
    app->rt.vars.allocate(app->rt.listing);
    app->rt.messages.display = false;
  }
  ~System() override { EXPECT_EQ(::chdir(saved_cwd.c_str()), 0); }

  common::Variable* var(Slot s) { return app->rt.listing.variable_by_slot(s); }
  double element(Slot s, int i) { return var(s)->numbers[i]; }
  std::string text_element(Slot s, int i) {
    const char* t = var(s)->elements[i];
    return t != nullptr ? t : "<unset>";
  }

  // One call with its arguments pushed in order, over a sentinel that must
  // survive: the function takes exactly its arguments and leaves one value.
  void call(std::string_view name, std::initializer_list<Arg> args) {
    runtime::Runtime& rt = app->rt;
    rt.stack.clear();
    rt.stack.push_number(-12345);
    for (const Arg& a : args) {
      if (const double* x = std::get_if<double>(&a.v)) {
        rt.stack.push_number(*x);
      } else if (const std::string* s = std::get_if<std::string>(&a.v)) {
        rt.stack.push_string(*s);
      } else {
        rt.stack.push_reference(std::get<common::Variable*>(a.v));
      }
    }
    const int i = *format::find_builtin(name);
    rt.handlers[i](rt);
    ASSERT_EQ(rt.stack.size(), 2) << name;
    EXPECT_EQ(rt.stack.peek_kind(), format::builtin_info(i).result == format::ResultKind::Text ? runtime::Kind::String : runtime::Kind::Number);
  }
  double num(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    double r = app->rt.stack.pop_number();
    EXPECT_EQ(app->rt.stack.pop_number(), -12345) << name;
    return r;
  }
  std::string text(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    std::string r(app->rt.stack.pop_string());
    EXPECT_EQ(app->rt.stack.pop_number(), -12345) << name;
    return r;
  }
  std::string log() { return read_file(log_dir / "log.txt"); }

  std::string saved_cwd = host::current_directory();
  TempDir c, d, log_dir;
  std::unique_ptr<testing::TestApp> app;
};

TEST_F(System, DirectoriesFilesAndExistence) {
  EXPECT_EQ(num("OSmd", {"Data"}), 1);
  EXPECT_EQ(num("OSmd", {"DATA"}), 0);  // exists, in any spelling
  EXPECT_EQ(num("OSexists", {"data"}), 1);
  EXPECT_EQ(num("OScd", {"DATA"}), 1);
  EXPECT_EQ(text("OSwd$", {}), "C:\\Data");
  EXPECT_EQ(num("OSrd", {"C:\\DATA"}), 0);  // the current directory stays
  write_file(c / "Data/one.txt", "1");
  EXPECT_EQ(num("OSexists", {"ONE.TXT"}), 1);
  EXPECT_EQ(num("OSexists", {"\\data\\one.txt"}), 1);
  EXPECT_EQ(num("OSexists", {"*.TXT"}), 0);  // no wildcards outside OSdir
  EXPECT_EQ(num("OSexists", {""}), 0);
  EXPECT_EQ(num("OSren", {"one.txt", "two.txt"}), 1);
  write_file(c / "Data/three.txt", "3");
  EXPECT_EQ(num("OSren", {"two.txt", "THREE.TXT"}), 0);  // never replaces
  EXPECT_EQ(read_file(c / "Data/three.txt"), "3");
  EXPECT_EQ(num("OSren", {"two.txt", "\\moved.txt"}), 1);  // moves across directories
  EXPECT_EQ(read_file(c / "moved.txt"), "1");
  EXPECT_EQ(num("OSdel", {"*.TXT"}), 0);
  EXPECT_TRUE(host::path_exists(c / "Data/three.txt"));
  EXPECT_EQ(num("OSdel", {"three.txt"}), 1);
  EXPECT_EQ(num("OSdel", {"three.txt"}), 0);
  EXPECT_EQ(num("OScd", {"\\"}), 1);
  EXPECT_EQ(text("OSwd$", {}), "C:\\");
  EXPECT_EQ(num("OSrd", {"data"}), 1);
  EXPECT_EQ(num("OSrd", {"data"}), 0);
  EXPECT_EQ(num("OScd", {"nowhere"}), 0);
  EXPECT_EQ(num("OSnumber", {}), 1);
  EXPECT_EQ(log(), "");  // plain failures show nothing
}

// A rename never crosses drives ("not same device"), decided by the
// letters as DOS does: F is C's directory under another letter, and still
// another drive.
TEST_F(System, RenameStaysOnItsDrive) {
  host::Environment env;
  env.set("ZOLT_DRIVE_C", c.path);
  env.set("ZOLT_DRIVE_D", d.path);
  env.set("ZOLT_DRIVE_F", c.path);
  app = std::make_unique<testing::TestApp>("", env);
  app->load(format::ListingDescription{});
  app->rt.messages.display = false;
  write_file(c / "a.txt", "a");
  write_file(d / "x.txt", "x");
  struct Case {
    const char* from;
    const char* to;
    double result;
    std::string stays, appears;  // host paths after the call
  } cases[] = {
      {"a.txt", "D:\\a.txt", 0, c / "a.txt", ""},
      {"a.txt", "D:a.txt", 0, c / "a.txt", ""},
      {"a.txt", "F:\\b.txt", 0, c / "a.txt", ""},
      {"F:\\a.txt", "b.txt", 0, c / "a.txt", ""},
      {"D:x.txt", "C:\\x.txt", 0, d / "x.txt", ""},
      {"a.txt", "C:\\b.txt", 1, "", c / "b.txt"},
      {"F:\\b.txt", "F:a.txt", 1, "", c / "a.txt"},
      {"D:x.txt", "D:\\y.txt", 1, "", d / "y.txt"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(num("OSren", {k.from, k.to}), k.result) << k.from << " " << k.to;
    if (!k.stays.empty()) {
      EXPECT_TRUE(std::filesystem::exists(k.stays)) << k.from;
    }
    if (!k.appears.empty()) {
      EXPECT_TRUE(std::filesystem::exists(k.appears)) << k.to;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(d / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(c / "x.txt"));
  // From another current drive: a name without a letter is on that drive.
  EXPECT_EQ(num("OSdrive", {"D"}), 'D');
  EXPECT_EQ(num("OSren", {"y.txt", "C:y.txt"}), 0);
  EXPECT_EQ(num("OSren", {"y.txt", "\\z.txt"}), 1);
  EXPECT_TRUE(std::filesystem::exists(d / "z.txt"));
  EXPECT_EQ(log(), "");
}

// A link inside the drive leads to its file for reading and writing; a
// rename or a delete acts on the link itself.
TEST_F(System, LinksInsideTheDrive) {
  write_file(c / "a.txt", "a");
  std::filesystem::create_symlink("/a.txt", c / "alias.txt");  // from the drive's root
  EXPECT_EQ(num("OSexists", {"ALIAS.TXT"}), 1);
  EXPECT_EQ(num("OScopy", {"alias.txt", "b.txt"}), 1);
  EXPECT_EQ(read_file(c / "b.txt"), "a");
  EXPECT_EQ(num("OSren", {"alias.txt", "other.txt"}), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(c / "other.txt"));
  EXPECT_EQ(num("OSdel", {"other.txt"}), 1);
  EXPECT_FALSE(std::filesystem::is_symlink(c / "other.txt"));
  EXPECT_EQ(read_file(c / "a.txt"), "a");
}

TEST_F(System, Drives) {
  EXPECT_EQ(num("OSdrive", {""}), 'C');
  EXPECT_EQ(num("OSdrive", {"q"}), 'C');  // not mapped: stays
  EXPECT_EQ(num("OSdrive", {"a"}), 'C');  // mapped, but its directory is missing
  EXPECT_EQ(num("OSdrive", {"d:"}), 'D');
  EXPECT_EQ(text("OSwd$", {}), "D:\\");
  write_file(d / "x.txt", "x");
  EXPECT_EQ(num("OSexists", {"X.TXT"}), 1);
  EXPECT_EQ(num("OSexists", {"C:X.TXT"}), 0);
  EXPECT_EQ(num("OSdrive", {"C"}), 'C');

  EXPECT_EQ(num("OSdriveok", {""}), 0);
  EXPECT_EQ(num("OSdriveok", {"c"}), 65535);  // no diskette drive
  EXPECT_EQ(num("OSdriveok", {"B"}), 65535);  // not mapped
  EXPECT_EQ(num("OSdriveok", {"a:"}), 1);     // mapped, nothing there: not ready
  std::filesystem::create_directory(c / "floppy");
  EXPECT_EQ(num("OSdriveok", {"A"}), 0);
  if (::geteuid() != 0) {  // the superuser may write anywhere
    std::filesystem::permissions(c / "floppy", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(num("OSdriveok", {"A"}), 3);
  }
}

TEST_F(System, CopyNeverDestroysItsSource) {
  write_file(c / "a.txt", "precious");
  std::filesystem::create_directory(c / "sub");
  ::link((c / "a.txt").c_str(), (c / "sub/link.txt").c_str());
  for (const char* other : {"a.txt", "A.TXT", ".\\a.txt", "sub\\..\\A.txt", "sub\\link.txt", "C:\\A.TXT"}) {
    EXPECT_EQ(num("OScopy", {"a.txt", other}), 0) << other;
    EXPECT_EQ(read_file(c / "a.txt"), "precious") << other;
  }
  EXPECT_EQ(num("OScopy", {"a.txt", "D:\\B.TXT"}), 1);
  EXPECT_EQ(read_file(d / "B.TXT"), "precious");
  EXPECT_EQ(num("OScopy", {"missing.txt", "x.txt"}), 0);
  EXPECT_EQ(num("OScopy", {"*.txt", "x.txt"}), 0);
  EXPECT_EQ(num("OScopy", {"a.txt", "NUL"}), 1);
  EXPECT_EQ(num("OScopy", {"a.txt", "con:"}), 0);
  EXPECT_EQ(log(), "");
  // A full disk is reported, and the copy is a failure.
  EXPECT_EQ(num("OScopy", {"a.txt", "E:\\FULL"}), 0);
  EXPECT_EQ(log(), "40 Write fault\n");
}

// The printer names send the copy where ZOLT_PRINTER says, appended to a
// file or piped into a command; LPT4 is an ordinary file name.
TEST_F(System, CopyToThePrinter) {
  write_file(c / "a.txt", "one\r\n");
  const std::string printer = log_dir / "printer.txt";
  app->machine->env.set("ZOLT_PRINTER", printer);
  for (const char* name : {"PRN", "prn:", "LPT1", "lpt2:", "Lpt3"}) {
    EXPECT_EQ(num("OScopy", {"a.txt", name}), 1) << name;
  }
  EXPECT_EQ(read_file(printer), "one\r\none\r\none\r\none\r\none\r\n");
  EXPECT_EQ(num("OScopy", {"a.txt", "LPT4"}), 1);
  EXPECT_EQ(read_file(c / "LPT4"), "one\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.path), {}), 2);  // a.txt and LPT4: no PRN file
  EXPECT_EQ(log(), "");

  app->machine->env.set("ZOLT_PRINTER", "|cat > " + (log_dir / "piped.txt"));
  EXPECT_EQ(num("OScopy", {"a.txt", "LPT1:"}), 1);
  EXPECT_EQ(read_file(log_dir / "piped.txt"), "one\r\n");
  // The printer appending to the source itself would never end: refused.
  app->machine->env.set("ZOLT_PRINTER", c / "a.txt");
  EXPECT_EQ(num("OScopy", {"a.txt", "PRN"}), 0);
  EXPECT_EQ(read_file(c / "a.txt"), "one\r\n");
  EXPECT_EQ(log(), "");
  // A printer that fails is a device error.
  app->machine->env.set("ZOLT_PRINTER", "|exit 3");
  EXPECT_EQ(num("OScopy", {"a.txt", "PRN"}), 0);
  EXPECT_EQ(log(), "42 General Failure\n");
}

TEST_F(System, DirectoryListing) {
  std::filesystem::create_directory(c / "sub");
  write_file(c / "sub/b.txt", "bb");
  write_file(c / "sub/A.TXT", "a");
  write_file(c / "sub/notes.doc", "ddd");
  write_file(c / "sub/.hidden.txt", "h");
  std::filesystem::create_directory(c / "sub/inner.txt");
  EXPECT_EQ(num("OSdir", {"C:\\SUB\\*.TXT", 64, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 2);
  EXPECT_EQ(text_element(NAMES, 0), "C:\\SUB\\A.TXT");
  EXPECT_EQ(text_element(NAMES, 1), "C:\\SUB\\B.TXT");
  EXPECT_EQ(element(SIZES, 1), 2);
  EXPECT_EQ(element(ATTRS, 0), 32);
  // The stamp is a date number with the time of day as its fraction.
  double stamp = element(STAMPS, 0);
  EXPECT_GT(stamp, 2458850);  // after 2020
  EXPECT_GE(stamp - std::floor(stamp), 0.0);

  // Attribute 0 asks for files without any bit: DOS would have set the archive bit on all of them.
  EXPECT_EQ(num("OSdir", {"sub/*.*", 0, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 0);
  // 16: directories without other bits, "." and ".." included below the root.
  EXPECT_EQ(num("OSdir", {"sub/*.*", 16, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 3);
  EXPECT_EQ(text_element(NAMES, 0), "SUB/.");
  EXPECT_EQ(text_element(NAMES, 2), "SUB/INNER.TXT");
  EXPECT_EQ(num("OSdir", {"*.*", 16, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 1);  // the root: no dots
  EXPECT_EQ(text_element(NAMES, 0), "SUB");
  EXPECT_EQ(num("OScd", {"sub"}), 1);
  EXPECT_EQ(num("OSdir", {"*.txt", 64, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 2);
  EXPECT_EQ(text_element(NAMES, 0), "A.TXT");
  EXPECT_EQ(num("OSdir", {"*.txt", 34, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 1);
  EXPECT_EQ(text_element(NAMES, 0), ".HIDDEN.TXT");
  EXPECT_EQ(num("OSdir", {"Z:\\*.*", 64, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 0);
  // Host names longer than an element are cut to its 80 characters.
  write_file(c / ("sub/" + std::string(120, 'n') + ".long"), "x");
  EXPECT_EQ(num("OSdir", {"*.LONG", 64, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 1);
  EXPECT_EQ(text_element(NAMES, 0), std::string(80, 'N'));
  EXPECT_EQ(log(), "");
}

TEST_F(System, DirectoryListingIntoArraysTooSmall) {
  std::filesystem::create_directory(c / "many");
  for (int i = 1; i <= 13; ++i) write_file(c / ("many/f" + std::to_string(100 + i) + ".txt"), "x");
  EXPECT_EQ(num("OSdir", {"many\\*.*", 64, var(NAMES), var(SIZES), var(STAMPS), var(ATTRS)}), 10);
  EXPECT_EQ(log(), "500 Array bounds overflow\n");
  EXPECT_EQ(text_element(NAMES, 9), "MANY\\F110.TXT");
  // A store that fails ends the listing; the earlier stores of that entry stay.
  EXPECT_EQ(num("OSdir", {"many\\*.*", 64, var(WORDS), var(SIZES), var(STAMPS), var(ATTRS)}), 3);
  EXPECT_EQ(num("OSdir", {"many\\*.*", 64, var(NAMES), var(SIZES), var(STAMPS), var(SMALL)}), 7);
  // An array of the wrong kind takes nothing.
  EXPECT_EQ(num("OSdir", {"many\\*.*", 64, var(SIZES), var(NAMES), var(STAMPS), var(ATTRS)}), 0);
  EXPECT_EQ(element(ATTRS, 0), 32);
}

TEST_F(System, MachineSummary) {
  EXPECT_EQ(num("OSstat", {var(SMALL)}), 0);
  EXPECT_EQ(log(), "500 Array bounds overflow\n");
  EXPECT_EQ(num("OSstat", {var(NAMES)}), 0);  // a text array
  EXPECT_EQ(num("OSstat", {var(STAT)}), 1);
  EXPECT_GT(element(STAT, 1), 0);                   // total space of the current drive
  EXPECT_LE(element(STAT, 0), element(STAT, 1));    // free space
  EXPECT_LE(element(STAT, 1), 4294967295.0);        // in 32 bits
  EXPECT_EQ(element(STAT, 2), 3);                   // C, D and E; A has no directory
  EXPECT_GT(element(STAT, 3), 0);
  EXPECT_EQ(element(STAT, 4), 5.0);
  EXPECT_EQ(element(STAT, 5), 8);
  EXPECT_EQ(element(STAT, 6), 3);
  EXPECT_EQ(element(STAT, 7), 3);
  num("POKEW", {0x40, 0x63, 0x3B4});
  num("OSstat", {var(STAT)});
  EXPECT_EQ(element(STAT, 7), 0);
}

TEST_F(System, CommandsWithoutATerminal) {
  app->machine->env.set("COMSPEC", "/bin/sh");
  EXPECT_EQ(num("OScmd", {"echo ran > out.txt"}), 1);
  EXPECT_EQ(read_file(c / "out.txt"), "ran\n");
  EXPECT_EQ(num("OScmd", {"exit 3"}), 0);
  EXPECT_EQ(num("OScmd", {""}), 0);  // no interactive interpreter without a terminal
  std::string long_cmd = "echo " + std::string(119, 'x') + ">z";
  ASSERT_EQ(long_cmd.size(), 126u);
  EXPECT_EQ(num("OScmd", {long_cmd.substr(0, 124)}), 0);
  EXPECT_FALSE(host::path_exists(c / "z"));
  app->machine->env.set("COMSPEC", "/no/such/shell");
  EXPECT_EQ(num("OScmd", {"true"}), 0);
  app->machine->env.unset("COMSPEC");  // the host shell
  EXPECT_EQ(num("OScmd", {"true"}), 1);
}

// ZoltRT runs listings that use the OS functions; the results show on the page.
struct SystemZoltRT : ::testing::Test {
  common::ExprBuilder n(double v) { return common::ExprBuilder().number(v); }
  common::ExprBuilder t(std::string_view s) { return common::ExprBuilder().text(s); }
  format::ListingLine cond(std::string_view name, std::initializer_list<common::ExprBuilder> args, format::Tok op, double v) {
    return format::condition_line(common::ExprBuilder().call(name, args).op(op).number(v).finish());
  }
  format::ListingLine show(common::ExprBuilder e) { return format::condition_line(common::ExprBuilder().call("DISPLAY", {e}).finish()); }
  testing::ProcessResult run(format::ListingDescription d, std::map<std::string, std::string> env = {}) {
    assign_block_classes(d.rules[0].lines);
    write_file(dir / "app.zlt", write_listing(d));
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
    return testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"}, env, dir.path);
  }
  std::string first_row() { return read_file(dir / "screen.txt").substr(0, 80); }
  TempDir dir;
};

TEST_F(SystemZoltRT, DirectoryListingRaises500AndReturns10) {
  std::filesystem::create_directory(dir / "files");
  for (int i = 1; i <= 13; ++i) write_file(dir / ("files/F" + std::to_string(i + 10) + ".TXT"), "x");
  format::ListingDescription d;
  d.variables = {{"N$", 0x81, {10, 0, 0}, 0, 0}, {"S", 0x82, {10, 0, 0}, 0, 1}, {"T", 0x82, {10, 0, 0}, 0, 2},
                 {"A", 0x82, {10, 0, 0}, 0, 3},  {"R", 2, {}, 0, 4}};
  common::ExprBuilder dir_call = common::ExprBuilder().num_var(4).assign().call(
      "OSdir", {t("files/*.*"), n(64), common::ExprBuilder().whole_array(0, true), common::ExprBuilder().whole_array(1, false),
                common::ExprBuilder().whole_array(2, false), common::ExprBuilder().whole_array(3, false)});
  d.rules = {{"Main Program",
              0,
              0,
              {cond("ERwatch", {n(0)}, format::Tok::Equal, 1), format::assignment_line(dir_call.finish()),
               format::condition_line(common::ExprBuilder().num_var(4).op(format::Tok::Equal).number(10).finish()),
               cond("ERnum", {}, format::Tok::Equal, 500), show(common::ExprBuilder().text_element(0, {n(0)})), show(t(" ")),
               show(common::ExprBuilder().text_element(0, {n(9)})), show(t(" passed"))}}};
  testing::ProcessResult r = run(d);
  EXPECT_EQ(r.status, 0) << r.err;
  // (DISPLAY would take a backslash as an escape.)
  std::string expected = "FILES/F11.TXT FILES/F20.TXT passed";
  EXPECT_EQ(first_row(), expected + std::string(80 - expected.size(), ' '));
  EXPECT_EQ(read_file(dir / "log.txt"), "500 Array bounds overflow\n");
}

TEST_F(SystemZoltRT, CommandsRunThroughTheInterpreter) {
  format::ListingDescription d;
  d.rules = {{"Main Program",
              0,
              0,
              {cond("OScmd", {t("pwd -P > made.txt")}, format::Tok::Equal, 1),
               cond("OScmd", {t("test -f made.txt && exit 7")}, format::Tok::Equal, 0),
               cond("OScmd", {t("")}, format::Tok::Equal, 0), show(t("passed"))}}};
  testing::ProcessResult r = run(d, {{"COMSPEC", ""}, {"ZOLT_KEYS", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_row().substr(0, 6), "passed");
  EXPECT_EQ(read_file(dir / "made.txt"), std::filesystem::canonical(dir.path).string() + "\n");
}

// On a real terminal the child gets the normal screen and the keyboard, and
// the page comes back intact afterwards; an empty command is a shell.
TEST_F(SystemZoltRT, CommandsOnARealTerminal) {
  using testing::tmux::shell_quote;
  using testing::tmux::TmuxDriver;
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  format::ListingDescription d;
  d.rules = {{"Main Program",
              0,
              0,
              {format::condition_line(common::ExprBuilder().call("CLS", {}).finish()),
               format::condition_line(common::ExprBuilder().call("BOX", {n(0), n(0), n(20), n(3), n(0x1E), n(1)}).finish()),
               format::condition_line(common::ExprBuilder().call("GOTOXY", {n(2), n(1)}).finish()), show(t("before")),
               cond("OScmd", {t("printf 'child-was-here'; read x")}, format::Tok::Equal, 1), show(t(" back")),
               cond("OScmd", {t("")}, format::Tok::Equal, 1), show(t(" shell")),
               format::condition_line(common::ExprBuilder().call("KBread", {}).finish())}}};
  assign_block_classes(d.rules[0].lines);
  write_file(dir / "app.zlt", write_listing(d));
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start("cd " + shell_quote(dir.path) + " && COMSPEC=/bin/sh " +
                         shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " app"));
  ASSERT_TRUE(tmux.wait_for_text("child-was-here", 10000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  tmux.send_keys({"Enter"});
  // The interactive shell comes up on the normal screen with its prompt.
  auto prompt = [&] {
    std::string screen = "\n" + tmux.capture();
    return screen.find("\n#\n") != std::string::npos || screen.find("\n$\n") != std::string::npos;
  };
  ASSERT_TRUE(TmuxDriver::wait_for(prompt, 10000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  tmux.send_text("echo in-the-shell; exit 0");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("before back shell", 10000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
  EXPECT_NE(tmux.capture().find("\u2554"), std::string::npos) << tmux.capture();  // the box came back with the page
  tmux.send_text("x");
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
}

}  // namespace
}  // namespace zolt::builtins
