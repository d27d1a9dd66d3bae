// The database as the runtime sees it: one DatabaseEngine per program,
// reached by the DB built-in functions and by the field reads and writes of
// expressions, assignments and screen fields (the runtime's DatabaseService).
#pragma once

#include <memory>

#include "database/database_engine.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {

class RuntimeDatabase final : public runtime::DatabaseService {
 public:
  // Makes the engine (with its index side) over the runtime's machine;
  // `opener` replaces the host files (tests). The program's set-up installs
  // it as rt.database.
  explicit RuntimeDatabase(runtime::Runtime& rt, db::FileOpener opener = nullptr);
  ~RuntimeDatabase() override;
  RuntimeDatabase(const RuntimeDatabase&) = delete;
  RuntimeDatabase& operator=(const RuntimeDatabase&) = delete;

  db::DatabaseEngine& engine() { return engine_; }

  bool select(double handle) override;
  int selected() const override;
  void restore_selection(int saved) override;
  double read_number(std::string_view name) override;
  std::string read_text(std::string_view name) override;
  void replace(std::string_view name, double x) override;
  void replace(std::string_view name, std::string_view s) override;
  bool has_current_record() override;
  void close_all() override;

 private:
  format::DateFormat date_format() const;
  // `value`, after ending the program when the engine has asked for it.
  template <class T>
  T ended_or(T value);

  runtime::Runtime& rt_;
  db::DatabaseEngine engine_;
};

// The engine behind rt.database, or null when the runtime has none.
db::DatabaseEngine* database_engine(runtime::Runtime& rt);

// The numbers the DB functions give rules for the engine's results: a
// status is 1 when the operation was done and 0 for anything else (an end
// condition, a failure or a refusal); a seek gives 1 for an exact key, 2 for
// a longer key that begins with the value, 0 otherwise.
double language_number(db::DbResult r);
double language_number(db::SeekResult r);

}  // namespace zolt::builtins
