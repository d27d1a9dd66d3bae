// For the database tests: an engine over a temporary directory mapped as
// drive D:, with a manual program clock and every message logged, and an
// independent reader of .DBF bytes that the tests check files against.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/machine.hpp"
#include "database/data_file.hpp"
#include "host/clock.hpp"
#include "testing/test_process.hpp"

namespace zolt::db {

// Supports tests that change data files through a DataFileTable and then check the raw bytes. The
// fixture builds a headless machine whose environment points drive D: and the message log at two
// separate temporary directories, and builds the table from that machine's messages, file system
// and clock. A test works through t, fetches the file with bytes() and passes the result to
// DbfImage::read, which decodes it without calling the table. The table is declared after the
// machine, so it is destroyed first.
struct EngineFixture {
  testing::TempDir dir;
  testing::TempDir log_dir;
  std::string log_path = log_dir / "messages.log";
  host::ManualClock* clock = nullptr;
  std::unique_ptr<common::Machine> m;
  std::unique_ptr<DataFileTable> t;

  explicit EngineFixture(FileOpener opener = nullptr) {
    host::Environment env;
    env.set("ZOLT_DRIVE_D", dir.path);
    env.set("ZOLT_LOG", log_path);
    auto c = std::make_unique<host::ManualClock>();
    // The pointer is taken before c is moved into the machine. Moving a unique_ptr leaves the
    // clock at its address, so set_date works both before and after the move.
    clock = c.get();
    set_date(2024, 3, 15);
    m = common::Machine::headless("", env, std::move(c));
    m->messages.display = false;
    t = std::make_unique<DataFileTable>(m->messages, m->fs, *m->clock, std::move(opener));
  }
  void set_date(int y, int mo, int d) {
    host::LocalTime lt;
    lt.year = y;
    lt.month = mo;
    lt.day = d;
    lt.hour = 12;
    clock->set_local_us(host::local_seconds(lt) * 1000000);
  }
  std::string path(const std::string& name) const { return dir / name; }
  std::vector<std::uint8_t> bytes(const std::string& name) const {
    std::string s = testing::read_file(path(name));
    return {s.begin(), s.end()};
  }
  // Every logged message since the last call, one "number text" per line.
  std::vector<std::string> take_log() {
    std::string all = testing::read_file(log_path);
    // Emptying the file is what limits the next call to newer messages.
    testing::write_file(log_path, std::string());
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t nl = all.find('\n', pos);
      // A last line without a newline runs to the end of the text. A final newline adds no empty
      // line: "a\nb\n" gives two entries.
      if (nl == std::string::npos) nl = all.size();
      lines.push_back(all.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }
};

// A .DBF read with nothing but the layout: header, descriptors, records.
struct DbfImage {
  struct Field {
    std::string name;
    char type = 0;
    int width = 0, decimals = 0;
  };
  std::uint8_t version = 0;
  std::uint8_t year = 0, month = 0, day = 0;
  std::uint32_t count = 0;
  int header_length = 0, record_length_field = 0;
  std::vector<Field> fields;
  std::vector<std::string> records;  // each with its mark
  bool terminated = false;           // 0x0D behind the descriptors
  bool eof_mark = false;             // 0x1A behind the last record
  std::size_t size = 0;

  // Low byte first: 0x41 0x01 gives 65 + 256 = 321. The caller makes sure that at + 1 lies inside
  // b.
  static int u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

  static DbfImage read(const std::vector<std::uint8_t>& b) {
    DbfImage im;
    im.size = b.size();
    if (b.size() < 32) return im;
    im.version = b[0];
    im.year = b[1];
    im.month = b[2];
    im.day = b[3];
    im.count = static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<std::uint32_t>(b[7]) << 24;
    im.header_length = u16(b, 8);
    im.record_length_field = u16(b, 10);
    // Starts at 1 for the mark byte and grows by each field's width. The header's own figure is
    // kept apart in record_length_field, so a test can compare the two.
    int record_length = 1;
    for (std::size_t at = 32; at + 32 <= b.size() && b[at] != 0x0D; at += 32) {
      Field f;
      f.name.assign(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), 11));
      f.type = static_cast<char>(b[at + 11]);
      // A C field uses bytes 16 and 17 together as its width, so 44 and 1 mean 300. Other types
      // keep their decimals in byte 17.
      f.width = f.type == 'C' ? u16(b, at + 16) : b[at + 16];
      f.decimals = f.type == 'C' ? 0 : b[at + 17];
      record_length += f.width;
      im.fields.push_back(f);
    }
    std::size_t term = 32 * (im.fields.size() + 1);
    im.terminated = term < b.size() && b[term] == 0x0D;
    for (std::uint32_t n = 0; n < im.count; ++n) {
      std::size_t at = static_cast<std::size_t>(im.header_length) + n * static_cast<std::size_t>(record_length);
      // A record cut short by the end of the file is left out, so records can hold fewer than
      // count.
      if (at + static_cast<std::size_t>(record_length) > b.size()) break;
      im.records.emplace_back(reinterpret_cast<const char*>(&b[at]), static_cast<std::size_t>(record_length));
    }
    std::size_t end = static_cast<std::size_t>(im.header_length) + im.count * static_cast<std::size_t>(record_length);
    // The mark must be the very last byte. With a header of 65 and two records of 11, end is 87
    // and the size must be 88.
    im.eof_mark = end < b.size() && b[end] == 0x1A && b.size() == end + 1;
    return im;
  }
};

}  // namespace zolt::db
