// The OS functions: directories, files, drives, the directory listing into
// arrays, copying, the command interpreter and the machine summary. Names
// are DOS names seen from the current drive and directory (host/os_drives);
// the services never glob, so a name with "*" or "?" is refused everywhere
// but in OSdir. Failures are the result 0; only device errors are shown.
#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "builtins/drawing_state.hpp"
#include "builtins/families.hpp"
#include "format/dates.hpp"
#include "host/cp437.hpp"
#include "host/os_command.hpp"
#include "host/os_drives.hpp"
#include "host/os_files.hpp"
#include "host/printer.hpp"
#include "host/real_memory.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

constexpr std::size_t kCommandMax = 123;  // the longest command tail DOS can pass

host::DosDrives& dos(runtime::Runtime& rt) {
  if (!rt.dos_drives) rt.dos_drives = std::make_shared<host::DosDrives>(rt.m.fs);
  return *rt.dos_drives;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper_text(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upper(c);
  return u;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The host path of a name for a service that takes no wildcards; "" when
// the name is refused or its drive is not mapped. The services that act on
// a directory entry itself (delete, rename, make and remove a directory)
// take a symbolic link as the entry, the others what it leads to.
std::string service_path(runtime::Runtime& rt, std::string_view name) {
  if (name.empty() || has_wildcard(name)) return {};
  return dos(rt).host_path(name);
}

std::string entry_path(runtime::Runtime& rt, std::string_view name) {
  if (name.empty() || has_wildcard(name)) return {};
  return dos(rt).entry_path(name);
}

// The drive a name is on: its letter, or the current drive.
char drive_of(runtime::Runtime& rt, std::string_view name) {
  std::string_view rest;
  char letter = host::split_drive(name, rest);
  return letter != 0 ? letter : dos(rt).current();
}

// A failure DOS would have met as a critical error shows its device message.
bool finish(runtime::Runtime& rt, const host::OsResult& r) {
  if (!r.ok && r.device) rt.messages.device_error(r.error, r.writing);
  return r.ok;
}

bool exists(runtime::Runtime& rt, std::string_view name) {
  std::string p = service_path(rt, name);
  return !p.empty() && host::dos_attributes(p, "").has_value();
}

// Element (i, 0, 0) of an array argument; 500 when it is not there (or the
// array is of the other kind).
bool store_number(runtime::Runtime& rt, common::Variable* a, std::uint32_t i, double x) {
  std::optional<std::uint32_t> e;
  if (a != nullptr && a->is_number() && a->numbers != nullptr) e = runtime::VariableStore::element_number(*a, i, 0, 0);
  if (!e) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    return false;
  }
  a->numbers[*e] = x;
  return true;
}

bool store_text(runtime::Runtime& rt, common::Variable* a, std::uint32_t i, std::string_view s) {
  std::optional<std::uint32_t> e;
  if (a != nullptr && a->is_text() && a->elements != nullptr) e = runtime::VariableStore::element_number(*a, i, 0, 0);
  char* slot = e ? rt.vars.text_element(*a, *e) : nullptr;
  if (slot == nullptr) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    return false;
  }
  runtime::VariableStore::store_through(runtime::ElementRef{nullptr, slot}, s);
  return true;
}

double saturate32(std::uint64_t n) {
  return static_cast<double>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

void push_result(runtime::Runtime& rt, bool ok) { rt.stack.push_number(ok ? 1 : 0); }

void os_cd(runtime::Runtime& rt) {
  std::string_view p = rt.stack.pop_string();
  push_result(rt, !has_wildcard(p) && dos(rt).change_directory(p));
}

void os_md(runtime::Runtime& rt) {
  std::string p = entry_path(rt, rt.stack.pop_string());
  push_result(rt, !p.empty() && finish(rt, host::make_directory(p)));
}

void os_rd(runtime::Runtime& rt) {
  std::string p = entry_path(rt, rt.stack.pop_string());
  // DOS never removes the current directory.
  bool current = !p.empty() && host::same_file(p, ".");
  push_result(rt, !p.empty() && !current && finish(rt, host::remove_directory(p)));
}

void os_del(runtime::Runtime& rt) {
  std::string p = entry_path(rt, rt.stack.pop_string());
  push_result(rt, !p.empty() && finish(rt, host::delete_file(p)));
}

// DOS renames only within one drive ("not same device"), decided by the
// letters: a directory mapped under two letters is two drives here too.
void os_ren(runtime::Runtime& rt) {
  const std::string to_name(rt.stack.pop_string());
  const std::string from_name(rt.stack.pop_string());
  if (drive_of(rt, to_name) != drive_of(rt, from_name)) {
    rt.stack.push_number(0);
    return;
  }
  std::string to = entry_path(rt, to_name);
  std::string from = entry_path(rt, from_name);
  push_result(rt, !to.empty() && !from.empty() && finish(rt, host::rename_no_replace(from, to)));
}

void os_exists(runtime::Runtime& rt) { push_result(rt, exists(rt, rt.stack.pop_string())); }

void os_drive(runtime::Runtime& rt) {
  std::string_view d = rt.stack.pop_string();
  if (!d.empty()) dos(rt).select(upper(d[0]));
  rt.stack.push_number(dos(rt).current());
}

// The diskette drives are A and B where they are mapped; their state is
// that of the directory they stand for (nothing is written to it).
void os_driveok(runtime::Runtime& rt) {
  std::string_view d = rt.stack.pop_string();
  if (d.empty()) {
    rt.stack.push_number(0);
    return;
  }
  char letter = upper(d[0]);
  std::string root = rt.m.fs.drive_root(letter);
  if ((letter != 'A' && letter != 'B') || root.empty()) {
    rt.stack.push_number(65535);
    return;
  }
  rt.stack.push_number(host::directory_state(root));
}

void os_wd(runtime::Runtime& rt) {
  std::string wd = dos(rt).working_directory();
  rt.stack.push_string(std::string_view(wd).substr(0, common::kTextCapacity));
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && upper_text(s.substr(s.size() - suffix.size())) == suffix;
}

// The interpreter is COMSPEC, else the host shell. The command goes to it
// as one argument after the switch, so nothing of it is parsed twice. The
// child writes to the real terminal, not to the page: what it shows is
// gone when the page is drawn again, and the cursor stays where it was.
// It sees the host's clock, not the program's (DTsetdate, DTsettime).
void os_cmd(runtime::Runtime& rt) {
  const std::string cmd = host::cp437_to_utf8(rt.stack.pop_string());
  std::string interpreter = rt.m.env.value("COMSPEC");
  if (interpreter.empty()) interpreter = "/bin/sh";
  // Without a terminal an interactive interpreter would read our input.
  if (cmd.size() > kCommandMax || (cmd.empty() && !rt.m.console->is_terminal())) {
    rt.stack.push_number(0);
    return;
  }
  bool dos_style = ends_with_ci(interpreter, ".COM") || ends_with_ci(interpreter, ".EXE");
  std::string program = interpreter;
  if (interpreter.find('\\') != std::string::npos || (interpreter.size() >= 2 && interpreter[1] == ':')) {
    program = dos(rt).host_path(interpreter);
  }
  std::vector<std::string> args{interpreter};
  if (!cmd.empty()) {
    args.emplace_back(dos_style ? "/c" : "-c");
    args.push_back(cmd);
  }
  int status = program.empty() ? -1 : host::run_child(*rt.m.console, program, args, rt.m.env.value("PATH"));
  // A termination signal while the command ran (it keeps the terminal until
  // it ends) ends the program now that it is back.
  if (rt.m.keyboard.terminated()) runtime::end_if_requested(rt.m.end);
  std::uint16_t pos = rt.m.video.cursor_pos();
  DrawingState& d = drawing_state(rt);
  d.text_col = pos & 0xFF;
  d.text_row = pos >> 8;
  push_result(rt, status == 0);
}

// The device names of DOS: NUL swallows what is copied to it, the printer
// names go where ZOLT_PRINTER says; the others cannot take a copy here.
bool device_name(std::string_view name, bool& is_nul) {
  std::string u = upper_text(name);
  if (!u.empty() && u.back() == ':') u.pop_back();
  is_nul = u == "NUL";
  return is_nul || host::is_printer_name(name) || u == "CON" || u == "AUX" || u == "COM1" || u == "COM2" ||
         u == "COM3" || u == "COM4";
}

// A copy to the printer: every failure of the printer is the device's.
bool copy_to_printer(runtime::Runtime& rt, std::string_view printer, const std::string& src, std::vector<std::uint8_t>& buffer) {
  host::PrintDevice device;
  if (!device.open(printer, rt.m.fs, rt.m.env)) {
    rt.messages.device_error(device.last_error(), true);
    return false;
  }
  bool ok = finish(rt, device.copy_from(src, buffer));
  if (!device.close() && ok) {
    rt.messages.device_error(device.last_error(), true);
    ok = false;
  }
  return ok;
}

void os_copy(runtime::Runtime& rt) {
  const std::string dst_name(rt.stack.pop_string());
  const std::string src_name(rt.stack.pop_string());
  bool nul = false;
  const bool printer = host::is_printer_name(dst_name);
  std::string src = device_name(src_name, nul) ? std::string() : service_path(rt, src_name);
  std::string dst = device_name(dst_name, nul) ? (nul ? "/dev/null" : "") : service_path(rt, dst_name);
  if (src.empty() || (dst.empty() && !printer) || !exists(rt, src_name)) {
    rt.stack.push_number(0);
    return;
  }
  std::vector<std::uint8_t> buffer;
  for (std::size_t size : {64000u, 32000u, 16000u, 8000u, 4000u, 2000u, 1000u}) {
    try {
      buffer.resize(size);
      break;
    } catch (const std::bad_alloc&) {
    }
  }
  if (buffer.empty()) {
    rt.messages.raise_system_message(188);
    rt.stack.push_number(0);
    return;
  }
  rt.messages.device_error_flag = false;
  bool ok = printer ? copy_to_printer(rt, dst_name, src, buffer) : finish(rt, host::copy_file(src, dst, buffer));
  push_result(rt, ok && !rt.messages.device_error_flag);
}

// The drive and directory part of a pattern ("C:\SUB\" of "C:\SUB\*.TXT").
std::string_view directory_part(std::string_view pattern) {
  std::size_t sep = pattern.find_last_of("\\/:");
  return sep == std::string_view::npos ? std::string_view() : pattern.substr(0, sep + 1);
}

void os_dir(runtime::Runtime& rt) {
  common::Variable* attrs = rt.stack.pop_reference();
  common::Variable* stamps = rt.stack.pop_reference();
  common::Variable* sizes = rt.stack.pop_reference();
  common::Variable* names = rt.stack.pop_reference();
  auto attr = static_cast<std::uint8_t>(std::min<std::uint16_t>(rt.stack.pop_word(), 255));
  const std::string pattern(rt.stack.pop_string());
  const std::string prefix(directory_part(pattern));
  const std::string name_pattern = pattern.substr(prefix.size());
  std::string dir = prefix.empty() ? std::string(".") : dos(rt).host_path(prefix);
  std::optional<std::vector<host::DirEntry>> entries;
  if (!dir.empty()) {
    std::string_view rest;
    char drive = host::split_drive(prefix, rest);
    std::string root = rt.m.fs.drive_root(drive != 0 ? drive : dos(rt).current());
    bool in_root = !root.empty() && host::same_file(dir, root);
    // A link among the entries leads where it leads inside the drive.
    auto resolve_link = [&](const std::string& name) { return dos(rt).host_path(prefix + host::utf8_to_cp437(name)); };
    entries = host::find_entries(dir, name_pattern, attr, !in_root, resolve_link);
  }
  std::uint32_t i = 0;
  for (const host::DirEntry& e : entries.value_or(std::vector<host::DirEntry>{})) {
    if (attr != 64 && e.attributes != attr) continue;
    double stamp = static_cast<double>(format::dmy_to_julian(e.stamp.day, e.stamp.month, e.stamp.year)) +
                   format::time_to_fraction(static_cast<unsigned>(e.stamp.hour), static_cast<unsigned>(e.stamp.minute),
                                    static_cast<unsigned>(e.stamp.second));
    const std::string shown = upper_text(prefix + host::utf8_to_cp437(e.name)).substr(0, common::kTextCapacity);
    if (!store_number(rt, attrs, i, e.attributes) || !store_number(rt, sizes, i, static_cast<double>(e.size)) ||
        !store_text(rt, names, i, shown) || !store_number(rt, stamps, i, stamp)) {
      break;
    }
    ++i;
  }
  rt.stack.push_number(i);
}

void os_stat(runtime::Runtime& rt) {
  common::Variable* a = rt.stack.pop_reference();
  if (a == nullptr || !a->is_number() || !a->is_array() || a->numbers == nullptr || a->dim[0] < 8) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    rt.stack.push_number(0);
    return;
  }
  host::DiskSpace space = host::disk_space(".").value_or(host::DiskSpace{});
  int drives = 0;
  for (char letter = 'A'; letter <= 'Y'; ++letter) drives += dos(rt).available(letter) ? 1 : 0;
  std::uint16_t port = static_cast<std::uint16_t>(rt.m.mem->peek(host::kVideoPortAddr) |
                                                  (rt.m.mem->peek(host::kVideoPortAddr + 1) << 8));
  const double facts[8] = {
      saturate32(space.free_bytes),
      saturate32(space.total_bytes),
      static_cast<double>(drives),
      saturate32(host::free_memory()),
      5.00,                  // the DOS level the host layer stands in for
      8,                     // "80486": the most the codes can say of the host's processor
      3,                     // "80387": the host always has floating-point hardware
      port == 0x3B4 ? 0.0 : 3.0  // monochrome, else VGA
  };
  for (std::uint32_t i = 0; i < 8; ++i) store_number(rt, a, i, facts[i]);
  rt.stack.push_number(1);
}

void os_number(runtime::Runtime& rt) { rt.stack.push_number(1); }

}  // namespace

void install_system(runtime::HandlerTable& t) {
  t.set("OScd", os_cd);
  t.set("OScmd", os_cmd);
  t.set("OScopy", os_copy);
  t.set("OSdel", os_del);
  t.set("OSdir", os_dir);
  t.set("OSdrive", os_drive);
  t.set("OSdriveok", os_driveok);
  t.set("OSexists", os_exists);
  t.set("OSmd", os_md);
  t.set("OSnumber", os_number);
  t.set("OSrd", os_rd);
  t.set("OSren", os_ren);
  t.set("OSstat", os_stat);
  t.set("OSwd$", os_wd);
}

}  // namespace zolt::builtins
