// The device screens are printed to. The printer names PRN, LPT1, LPT2 and
// LPT3 (any case, optional colon) go where ZOLT_PRINTER says: a host file
// path appended to, or "|command" piped into /bin/sh -c command (default
// "|lp"); NUL discards; CON, AUX and COM1-COM4 cannot be opened; any other
// name is a DOS file name, appended to and created when missing. A name
// the application chose is never a command. The command's output goes to
// /dev/null, and a command that dies early makes writes fail instead of
// killing the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/os_files.hpp"

namespace zolt::host {

class Environment;
class FileSystem;

// Whether `dos_name` names a printer device.
bool is_printer_name(std::string_view dos_name);

class PrintDevice {
 public:
  PrintDevice();
  ~PrintDevice();
  PrintDevice(const PrintDevice&) = delete;
  PrintDevice& operator=(const PrintDevice&) = delete;

  // Opens the device for appending; false (errno in last_error()) when it
  // cannot be opened.
  bool open(std::string_view dos_name, const FileSystem& fs, const Environment& env);
  bool is_open() const { return fd_ >= 0; }
  // Writes every byte; false on any error or short write.
  bool write(std::string_view bytes);
  // Appends the regular file `from` (a host path), `buffer` as the staging
  // area. When the device is a file and that file is `from` itself, nothing
  // is written and the copy fails (error 0). A failed write is a device
  // failure.
  OsResult copy_from(const std::string& from, std::vector<std::uint8_t>& buffer);
  // Closes; false when closing failed or the command did not end with
  // status 0. Safe to call when not open (true).
  bool close();
  int last_error() const { return errno_; }

 private:
  bool open_file(const std::string& host_path);
  bool open_command(const std::string& command);

  int fd_ = -1;
  int pid_ = -1;  // the command's process, when piping
  int errno_ = 0;
  struct SavedSignal;
  std::unique_ptr<SavedSignal> saved_sigpipe_;  // the previous SIGPIPE disposition while piping
};

}  // namespace zolt::host
