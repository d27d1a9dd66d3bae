// export --sqlite: the active records copied into a new table of an SQLite
// database, in one transaction (a failure leaves the database as it was),
// each index as an SQL index: over its field when the key expression is a
// field name, else over a column of its own holding the key.
#include <sqlite3.h>

#include <charconv>
#include <cstdio>

#include "common/number_format.hpp"
#include "format/dates.hpp"
#include "database/index_file.hpp"
#include "host/file_system.hpp"
#include "host/os_files.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/field_text.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

// An SQL identifier in double quotes, with quotes inside it doubled: a"b becomes "a""b". Names
// come from files and the command line, so they may hold spaces, keywords or punctuation.
std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Eighteen digits always fit a signed 64-bit integer, whose largest value has nineteen; wider
// fields are stored as REAL.
bool integer_column(const db::FieldDescriptor& f) { return f.decimals == 0 && f.width <= 18; }

const char* sql_type(const db::FieldDescriptor& f) {
  switch (f.type) {
    case 'N':
    case 'F': return integer_column(f) ? "INTEGER" : "REAL";
    case 'L': return "INTEGER";
    default: return "TEXT";
  }
}

// "data/people.dbf" gives "people". A dot in first place does not start an extension, so ".people"
// stays whole.
std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = b.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

std::string field_name(const db::FieldDescriptor& f) {
  std::string n;
  append_utf8(n, f.name_view());
  return n;
}

// One of two forms: `field` is set and `column` stays empty, or `field` is -1 and `column` names
// an extra column of the table. The loops below tell them apart by the sign of `field`.
struct SqlIndex {
  int slot;
  std::string name;
  int field = -1;       // the field the key is, or -1 for a key column
  std::string column;   // the key column
};

class Db {
 public:
  ~Db() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  bool open(const std::string& path) { return sqlite3_open(path.c_str(), &db_) == SQLITE_OK; }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  const char* error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open"; }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// Works in stages that depend on each other: the data file and indexes are opened before the
// database is touched, the table is made before the insert is prepared, and the SQL indexes are
// made after the rows, all ahead of the commit. Once the database is being opened, each error
// leaves through `fail`.
int run_export(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  const std::string& out = *o.sqlite;
  // Exporting only reads: the file is opened to look, so nothing in it is
  // repaired or rewritten on the way.
  int slot = s.open_data(name, db::OpenFor::Look);
  if (slot < 0) return kStatusFailed;
  std::vector<db::FieldDescriptor> fields = fields_of(s, slot);
  std::vector<SqlIndex> indexes;
  for (const std::string& x : o.indexes) {
    int ix = s.open_index(x);
    if (ix < 0) return kStatusFailed;
    SqlIndex si{ix, base_name(x), -1, ""};
    std::string expr = s.indexes().file_of(ix)->header().expression;
    while (!expr.empty() && expr.back() == ' ') expr.pop_back();
    while (!expr.empty() && expr.front() == ' ') expr.erase(0, 1);
    // Only the expression is folded to capitals, so "lastname" matches a field stored as LASTNAME.
    // Anything beyond a bare name, such as a function call, matches no field and gets a key
    // column.
    for (std::size_t k = 0; k < fields.size(); ++k) {
      std::string f = field_name(fields[k]);
      if (f.size() == expr.size() &&
          std::equal(f.begin(), f.end(), expr.begin(), [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 32 : b); }))
        si.field = static_cast<int>(k);
    }
    if (si.field < 0) si.column = "key_" + si.name;
    indexes.push_back(si);
  }
  const std::string table = o.table.value_or(base_name(name));
  // Asked before the database is opened, because opening may create the file; `fail` deletes only
  // a file that was not there before.
  const bool existed = host::path_exists(out);

  Db db;
  // `why` is already a copy when this runs, so the rollback cannot overwrite SQLite's error text.
  // The handles are set to null for the destructor of Db, and the file is deleted after the
  // connection is closed.
  auto fail = [&](const std::string& why) {
    s.error(out, why);
    if (db.stmt_ != nullptr) sqlite3_finalize(db.stmt_), db.stmt_ = nullptr;
    if (db.db_ != nullptr) {
      db.exec("ROLLBACK");
      sqlite3_close(db.db_);
      db.db_ = nullptr;
    }
    if (!existed) host::delete_file(out);
    return kStatusFailed;
  };
  if (!db.open(out)) return fail(std::string("cannot open the database: ") + db.error());
  if (!db.exec("BEGIN")) return fail(std::string("not a database: ") + db.error());
  std::string create = "CREATE TABLE " + quoted(table) + " (";
  std::string insert = "INSERT INTO " + quoted(table) + " VALUES (";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    create += (k > 0 ? ", " : "") + quoted(field_name(fields[k])) + " " + sql_type(fields[k]);
    insert += k > 0 ? ", ?" : "?";
  }
  // Key columns follow the fields in the order of `indexes`. The binding loop relies on this order
  // and on skipping the same entries, since parameters are matched by position.
  for (const SqlIndex& si : indexes) {
    if (si.field >= 0) continue;
    create += ", " + quoted(si.column) + (s.indexes().key_type(si.slot) == 'N' ? " REAL" : " TEXT");
    insert += ", ?";
  }
  create += ")";
  insert += ")";
  if (!db.exec(create)) return fail("cannot make the table " + table + ": " + db.error());
  if (sqlite3_prepare_v2(db.db_, insert.c_str(), -1, &db.stmt_, nullptr) != SQLITE_OK) return fail(db.error());

  RecordChunks chunks(s, slot);
  Progress bar(s.terminal(), "export " + name, static_cast<std::uint64_t>(chunks.count()));
  std::string text;
  db::IndexKey key;
  std::int64_t rows = 0;
  int n;
  while ((n = chunks.next()) > 0) {
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* rec = chunks.data() + static_cast<std::size_t>(i) * chunks.record_length();
      // The first byte of a record is its deletion mark; a blank there means the record is active.
      if (rec[0] != ' ') continue;
      sqlite3_stmt* st = db.stmt_;
      // A reset keeps the old bindings, so every column has to be bound again for each row, with
      // NULL bound explicitly for an empty field.
      sqlite3_reset(st);
      int col = 1;
      for (const db::FieldDescriptor& f : fields) {
        Shown shown = field_text(f, rec + f.offset, text);
        switch (shown) {
          case Shown::Empty: sqlite3_bind_null(st, col); break;
          case Shown::True:
          case Shown::False: sqlite3_bind_int(st, col, shown == Shown::True ? 1 : 0); break;
          case Shown::Number: {
            long long v = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            // The integer is used only if the whole text was consumed. A text like 12.5 in an
            // integer column stops at the dot and is stored as a double instead of being cut to
            // 12.
            if (integer_column(f) && ec == std::errc() && end == text.data() + text.size()) {
              sqlite3_bind_int64(st, col, v);
            } else {
              sqlite3_bind_double(st, col, common::read_decimal(text));
            }
            break;
          }
          // SQLite must take its own copy, because `text` is overwritten by the next field before
          // the row is inserted.
          default: sqlite3_bind_text(st, col, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        ++col;
      }
      for (const SqlIndex& si : indexes) {
        if (si.field >= 0) continue;
        if (!s.indexes().eval_key(si.slot, rec, key)) return fail("the key of " + si.name + " cannot be computed");
        char type = s.indexes().key_type(si.slot);
        if (type == 'C') {
          text.clear();
          append_utf8(text, key.view());
          sqlite3_bind_text(st, col, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
          // Keys other than character ones are held as numbers; a date key is a day number, turned
          // into text below so that it sorts by date in SQL too.
          double v = db::key_number(key.bytes.data());
          if (type == 'N') {
            sqlite3_bind_double(st, col, v);
          } else if (v == format::BLANK_DATE) {
            sqlite3_bind_null(st, col);
          } else {
            // Eight digits without a terminator, hence the explicit lengths: 19991231 becomes
            // 1999-12-31.
            char d[8];
            format::julian_to_date(d, v);
            std::string iso = std::string(d, 4) + "-" + std::string(d + 4, 2) + "-" + std::string(d + 6, 2);
            sqlite3_bind_text(st, col, iso.data(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
          }
        }
        ++col;
      }
      if (sqlite3_step(st) != SQLITE_DONE) return fail(std::string("cannot insert a row: ") + db.error());
      ++rows;
    }
    // Counts records passed, deleted ones included, so it reaches the total even when `rows` stays
    // lower.
    bar.set(static_cast<std::uint64_t>(chunks.first() + n - 1));
  }
  if (n < 0) return fail("nothing exported");
  for (const SqlIndex& si : indexes) {
    std::string column = si.field >= 0 ? field_name(fields[static_cast<std::size_t>(si.field)]) : si.column;
    // Index names share one namespace across an SQLite database, so the table's name is put in
    // front: index "byname" of table "people" becomes "people_byname".
    if (!db.exec("CREATE INDEX " + quoted(table + "_" + si.name) + " ON " + quoted(table) + " (" + quoted(column) + ")"))
      return fail("cannot make the index " + si.name + ": " + db.error());
  }
  sqlite3_finalize(db.stmt_);
  db.stmt_ = nullptr;
  if (!db.exec("COMMIT")) return fail(std::string("cannot commit: ") + db.error());
  // Ends the bar's line before the summary is printed.
  bar.finish();
  std::printf("%s: %s exported to table %s of %s\n", name.c_str(), counted(static_cast<long long>(rows), "record").c_str(),
              table.c_str(), out.c_str());
  return kStatusOk;
}

}  // namespace zolt::zoltdb
