// Fuzzes what import reads from outside: the CSV reader over any bytes
// (every field written back by the writer must read back unchanged), each
// field value stored into one field of every type (what is stored, shown
// and stored again gives the same bytes), and the
// --create field list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_format.hpp"
#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_list.hpp"
#include "tools/zoltdb/field_text.hpp"

namespace {

using namespace zolt;
using namespace zolt::zoltdb;

zolt::db::FieldDescriptor field(char type, int width, int decimals) {
  zolt::db::FieldDescriptor f;
  f.name = {'F'};
  f.type = type;
  f.width = static_cast<std::uint16_t>(width);
  f.decimals = static_cast<std::uint16_t>(decimals);
  return f;
}

const zolt::db::FieldDescriptor kFields[] = {field('C', 12, 0), field('N', 8, 2), field('N', 19, 0), field('F', 5, 3),
                                   field('D', 8, 0),  field('L', 1, 0), field('M', 10, 0)};

void check_value(const std::string& value) {
  std::string problem, scratch, text;
  std::uint8_t bytes[32], again[32];
  for (const zolt::db::FieldDescriptor& f : kFields) {
    if (!store_field(f, value, bytes, problem, scratch)) continue;
    Shown shown = field_text(f, bytes, text);
    if (shown == Shown::True) text = "true";
    if (shown == Shown::False) text = "false";
    if (!store_field(f, text, again, problem, scratch) || std::memcmp(bytes, again, f.width) != 0) std::abort();
  }
  // The fast way to a number's text agrees with the formatter.
  for (int width : {1, 3, 8, 19}) {
    for (int decimals : {0, 1, 2, 5}) {
      if (!format_plain_number(value, width, decimals, bytes)) continue;
      zolt::common::NumberText n = zolt::common::format_number(zolt::common::read_decimal(value), width, decimals);
      if (std::memcmp(n.chars.data(), bytes, static_cast<std::size_t>(width)) != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  parse_field_list(text, error);

  CsvReader reader(text);
  std::vector<std::string_view> row;
  int rows = 0;
  while (reader.next(row) > 0 && ++rows < 1000) {
    std::string line = "\xEF\xBB\xBF";  // a field may begin like a byte order mark
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += ',';
      append_csv_field(line, row[i], row.size() == 1 && row[i].empty());
      check_value(std::string(row[i]));
    }
    line += '\n';
    CsvReader again(line);
    std::vector<std::string_view> back;
    if (again.next(back) != 1 || back != row) std::abort();
  }

  // Read in small blocks, the text gives the same records, error and line.
  CsvReader whole(text);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  std::size_t at = 0;
  CsvStream stream(
      [&](char* target, std::size_t n) {
        n = std::min({n, piece, size - at});
        std::memcpy(target, data + at, n);
        at += n;
        return static_cast<long>(n);
      },
      16);
  std::vector<std::string_view> a, b;
  int ra, rb;
  do {
    ra = whole.next(a);
    rb = stream.next(b);
    if (ra != rb || (ra > 0 && a != b)) std::abort();
  } while (ra > 0);
  if (whole.line() != stream.line() || (ra < 0 && whole.error() != stream.error())) std::abort();
  return 0;
}
