// The DB built-in functions: each pops its arguments (last first), asks the
// program's DatabaseEngine and pushes one result. The engine's results
// become the language's numbers in language_number alone: status results
// are 1 for success and 0 otherwise, the engine having shown why. Without a
// database (a runtime made without one) every function still takes its
// arguments and answers with its failure value. A message that must end
// the program (733-735) comes back from the engine as a request, which each
// function and each field read or write carries out once the engine has
// returned.
#include "builtins/database.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "builtins/families.hpp"
#include "common/messages.hpp"
#include "database/engine_messages.hpp"
#include "runtime/math.hpp"
#include "runtime/program_exit.hpp"

namespace zolt::builtins {

// --- The runtime's database service --------------------------------------------

RuntimeDatabase::RuntimeDatabase(runtime::Runtime& rt, db::FileOpener opener)
    : rt_(rt), engine_(rt.messages, rt.m.fs, *rt.m.clock, std::move(opener)) {
  // Compared as an optional, so an unset variable counts as different from "1", as does any other
  // text.
  engine_.set_exclusive(rt.m.env.get("ZOLT_EXCLUSIVE") == std::optional<std::string>("1"));
}

// Clears the pointer just when it still refers to this object, so a service installed in its place
// is not unhooked.
RuntimeDatabase::~RuntimeDatabase() {
  if (rt_.database == this) rt_.database = nullptr;
}

// Built anew for each call, so a change to the country settings applies from the next read or
// write. The order is shifted by one: 0 there becomes 1 here.
format::DateFormat RuntimeDatabase::date_format() const {
  return {rt_.country.date_order + 1, rt_.country.date_separator, rt_.country.time_separator};
}

// The argument is evaluated before the body runs, so the engine call that produced `value` has
// already returned when the request is looked at.
template <class T>
T RuntimeDatabase::ended_or(T value) {
  runtime::end_if_requested(rt_.m.end);
  return value;
}

// The number is cut to a word and then turned into a slot. The open check comes first, so a handle
// that is not open leaves the current selection as it was and raises nothing here.
bool RuntimeDatabase::select(double handle) {
  int slot = db::DatabaseEngine::slot_of(runtime::ValueStack::to_word(handle));
  if (!engine_.files().dbf_is_open(slot)) return false;
  engine_.files().dbf_select(slot);
  return true;
}

int RuntimeDatabase::selected() const { return engine_.files().current(); }
// Expects a value obtained from selected(); unlike select() it does not check that the slot is
// open.
void RuntimeDatabase::restore_selection(int saved) { engine_.files().dbf_select(saved); }
double RuntimeDatabase::read_number(std::string_view name) { return ended_or(engine_.rnum(name)); }
std::string RuntimeDatabase::read_text(std::string_view name) { return ended_or(engine_.rstr(name, date_format())); }
void RuntimeDatabase::replace(std::string_view name, double x) {
  engine_.replace(name, db::DbValue::of(x), date_format());
  runtime::end_if_requested(rt_.m.end);
}
void RuntimeDatabase::replace(std::string_view name, std::string_view s) {
  engine_.replace(name, db::DbValue::of(s), date_format());
  runtime::end_if_requested(rt_.m.end);
}
bool RuntimeDatabase::has_current_record() {
  // Record numbers count from 1. With 5 records, 1 to 5 qualify and 0 or 6 do not; an empty file
  // has no current record, since no number lies between 1 and 0.
  const std::int32_t n = engine_.files().dbf_recno();
  return n >= 1 && n <= engine_.files().dbf_reccount();
}
void RuntimeDatabase::close_all() { engine_.close_all(); }

db::DatabaseEngine* database_engine(runtime::Runtime& rt) {
  // The cast gives null both when no service is installed and when the installed one is some other
  // DatabaseService, so callers need a single null test.
  auto* db = dynamic_cast<RuntimeDatabase*>(rt.database);
  return db != nullptr ? &db->engine() : nullptr;
}

double language_number(db::DbResult r) { return r == db::DbResult::Done ? 1.0 : 0.0; }

// A seek needs its own overload because it has two kinds of success. NotFound and Failed look the
// same to the program. There is no default, so a compiler that checks enum switches can point out
// a newly added result.
double language_number(db::SeekResult r) {
  switch (r) {
    case db::SeekResult::Exact: return 1.0;
    case db::SeekResult::Longer: return 2.0;
    case db::SeekResult::NotFound:
    case db::SeekResult::Failed: break;
  }
  return 0.0;
}

namespace {

// A value argument: a text when the top of the stack is a text, else a
// number. The text is copied, as later pops and pushes may reuse its slot.
struct Value {
  bool is_text = false;
  std::string text;
  double number = 0.0;
  // A text is handed over as a view of this object's own string, so the Value must stay alive
  // until the engine call is done.
  db::DbValue view() const { return is_text ? db::DbValue::of(std::string_view(text)) : db::DbValue::of(number); }
};

Value pop_value(runtime::ValueStack& s) {
  Value v;
  // The kind has to be read before popping, because texts and numbers are taken off by different
  // calls.
  if (s.peek_kind() == runtime::Kind::String) {
    v.is_text = true;
    v.text = std::string(s.pop_string());
  } else {
    v.number = s.pop_number();
  }
  return v;
}

std::string pop_text(runtime::ValueStack& s) { return std::string(s.pop_string()); }

// The same conversion as RuntimeDatabase::date_format, for the functions here that call the engine
// directly. The two must agree, or a date would be formatted differently in an expression and in a
// DB function.
format::DateFormat format_of(const runtime::Runtime& rt) {
  return {rt.country.date_order + 1, rt.country.date_separator, rt.country.time_separator};
}

// A predicate of the engine's own (a selection, a search, a replace):
// 1 or 0.
void push_status(runtime::Runtime& rt, bool ok) { rt.stack.push_number(ok ? 1.0 : 0.0); }
// What `op` makes of the engine as the language's number; 0 without a
// database.
template <class Op>
void push_result(runtime::Runtime& rt, Op op) {
  db::DatabaseEngine* e = database_engine(rt);
  // The type that `op` returns picks the language_number overload: a DbResult gives 0 or 1, a
  // SeekResult can also give 2.
  rt.stack.push_number(e != nullptr ? language_number(op(*e)) : 0.0);
}

// --- Opening, creating, closing --------------------------------------------------

void usedbf_(runtime::Runtime& rt) {
  std::string file = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_word(e != nullptr ? e->use_dbf(file) : 0);
}

void usendx_(runtime::Runtime& rt) {
  std::string file = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_word(e != nullptr ? e->use_ndx(file) : 0);
}

void mkndx_(runtime::Runtime& rt) {
  // The expression was pushed last and comes off first; make_ndx takes the two the other way
  // round.
  std::string expression = pop_text(rt.stack);
  std::string file = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_word(e != nullptr ? e->make_ndx(file, expression) : 0);
}

void closendx_(runtime::Runtime& rt) {
  std::uint16_t h = rt.stack.pop_word();
  push_result(rt, [h](db::DatabaseEngine& e) { return e.close_ndx(h); });
}

void closeall_(runtime::Runtime& rt) {
  if (db::DatabaseEngine* e = database_engine(rt)) e->close_all();
  // Answers 1 even without a database.
  rt.stack.push_number(1.0);
}

// Whether an array argument has elements 0 .. n - 1 along its first index
// (n + 1 elements when `beyond` is set) and is of the wanted kind.
bool array_holds(const common::Variable* a, std::uint32_t n, bool text) {
  if (a == nullptr || !a->is_array() || a->is_text() != text) return false;
  if (text ? a->elements == nullptr : a->numbers == nullptr) return false;
  // Testing the last index is enough, as the lower ones then fit too: n = 3 asks for element (2,
  // 0, 0). With n = 0 an allocated array of the right kind will do.
  return n == 0 || runtime::VariableStore::element_number(*a, n - 1, 0, 0).has_value();
}

// The index must have passed array_holds first, because the element number is used without
// checking that there is one. An element without text reads as empty.
std::string element_text(runtime::Runtime& rt, common::Variable& a, std::uint32_t i) {
  char* t = rt.vars.text_element(a, *runtime::VariableStore::element_number(a, i, 0, 0));
  return t != nullptr ? std::string(t) : std::string();
}

void mkdbf_(runtime::Runtime& rt) {
  runtime::ValueStack& s = rt.stack;
  // The call's argument order is file, count, names, types, widths, decimals, so they come off in
  // reverse. All six are taken before the first early return, which keeps the stack balanced on
  // each path.
  common::Variable* decimals = s.pop_reference();
  common::Variable* widths = s.pop_reference();
  common::Variable* types = s.pop_reference();
  common::Variable* names = s.pop_reference();
  std::uint16_t count = s.pop_word();
  std::string file = pop_text(s);
  db::DatabaseEngine* e = database_engine(rt);
  if (e == nullptr) return s.push_number(0.0);
  if (count == 0) {
    // A file without fields cannot be made; the request is refused with the
    // allocator's message instead of ending the program.
    rt.messages.raise_system_message(181);
    return s.push_number(0.0);
  }
  // 1022 fields are still accepted, 1023 are not. The count is judged before the arrays, so with a
  // bad count the arrays' own faults go unreported.
  if (count > 1022) {
    db::engine_report(rt.messages, 700, {"Too Many Fields", file});
    return s.push_number(0.0);
  }
  // All four arrays are checked before any element is read; the loop below relies on this when it
  // uses element numbers without testing them.
  if (!array_holds(decimals, count, false) || !array_holds(widths, count, false) ||
      !array_holds(types, count, true) || !array_holds(names, count, true)) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    return s.push_number(0.0);
  }
  std::vector<db::FieldDefinition> defs(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    db::FieldDefinition& d = defs[i];
    // Names longer than 10 characters are cut, not refused.
    d.name = element_text(rt, *names, i).substr(0, 10);
    std::string type = element_text(rt, *types, i);
    // Only the first character counts, so "Character" and "C" mean the same; an empty text becomes
    // a zero character and is left for make_dbf to judge.
    d.type = type.empty() ? '\0' : type[0];
    // ASCII letters only: 'c' is 99 and becomes 67, 'C'. Other characters pass unchanged.
    if (d.type >= 'a' && d.type <= 'z') d.type = static_cast<char>(d.type - 32);
    d.width = runtime::ValueStack::to_word(widths->numbers[*runtime::VariableStore::element_number(*widths, i, 0, 0)]);
    d.decimals = runtime::ValueStack::to_word(decimals->numbers[*runtime::VariableStore::element_number(*decimals, i, 0, 0)]);
  }
  rt.stack.push_number(language_number(e->make_dbf(file, defs)));
}

void struct_(runtime::Runtime& rt) {
  runtime::ValueStack& s = rt.stack;
  common::Variable* decimals = s.pop_reference();
  common::Variable* widths = s.pop_reference();
  common::Variable* types = s.pop_reference();
  common::Variable* names = s.pop_reference();
  db::DatabaseEngine* e = database_engine(rt);
  // No database is treated like a negative field count: both turn `count` into 65535 below.
  int n = e != nullptr ? e->files().field_count_current() : -1;
  // Every array needs an element (count, 0, 0): one more than the fields.
  std::uint32_t count = n < 0 ? 65535u : static_cast<std::uint32_t>(n);
  // With 3 fields each array must have an element (3, 0, 0). A count of 65535 asks for (65535, 0,
  // 0), and refusing the case without a database rests on this check, as `e` is used after the
  // loop without a test of its own.
  for (common::Variable* a : {decimals, widths, types, names}) {
    // Names and types must be text arrays, widths and decimals numeric ones.
    bool text = a == types || a == names;
    if (!array_holds(a, count + 1, text)) {
      rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
      return s.push_number(0.0);
    }
  }
  db::DataFileTable& t = e->files();
  for (std::uint32_t i = 0; i < count; ++i) {
    // The engine numbers fields from 1, while the arrays are filled from 0.
    db::FieldRef ref = t.field_ref(static_cast<int>(i + 1));
    const db::FieldDescriptor* d = t.field(ref);
    decimals->numbers[*runtime::VariableStore::element_number(*decimals, i, 0, 0)] = d->decimals;
    widths->numbers[*runtime::VariableStore::element_number(*widths, i, 0, 0)] = d->width;
    // The type is stored as a text of one letter; a zero character gives a text of length 0
    // instead.
    char type[2] = {d->type, '\0'};
    runtime::VariableStore::store_through({nullptr, rt.vars.text_element(*types, *runtime::VariableStore::element_number(*types, i, 0, 0))},
                                 std::string_view(type, type[0] != '\0' ? 1 : 0));
    runtime::VariableStore::store_through({nullptr, rt.vars.text_element(*names, *runtime::VariableStore::element_number(*names, i, 0, 0))},
                                 d->name_view());
  }
  // Returns the number of fields. The extra element at index `count` had to exist but is not
  // written.
  s.push_word(static_cast<std::uint16_t>(count));
}

// --- Selecting -----------------------------------------------------------------------

void seldbf_(runtime::Runtime& rt) {
  std::uint16_t h = rt.stack.pop_word();
  db::DatabaseEngine* e = database_engine(rt);
  // Raises an error when there is no database, whereas selndx_ just answers 0.
  if (e == nullptr) {
    rt.messages.raise_runtime_error(common::RuntimeError::InvalidHandle);
    return rt.stack.push_number(0.0);
  }
  push_status(rt, e->select_dbf(h));
}

void selndx_(runtime::Runtime& rt) {
  std::uint16_t h = rt.stack.pop_word();
  db::DatabaseEngine* e = database_engine(rt);
  push_status(rt, e != nullptr && e->select_ndx(h));
}

void reindex_(runtime::Runtime& rt) {
  std::uint16_t h = rt.stack.pop_word();
  push_result(rt, [h](db::DatabaseEngine& e) { return e.reindex(h); });
}

// --- Positioning and seeking -----------------------------------------------------------

// A function without arguments that answers with an engine result.
template <auto Op>
void result_call(runtime::Runtime& rt) {
  // The member function is a template argument, so each instantiation is a plain function that
  // fits the handler table. It must return a type that language_number accepts.
  push_result(rt, [](db::DatabaseEngine& e) { return (e.*Op)(); });
}

void next_(runtime::Runtime& rt) {
  push_result(rt, [](db::DatabaseEngine& e) { return e.skip(1); });
}

void prev_(runtime::Runtime& rt) {
  push_result(rt, [](db::DatabaseEngine& e) { return e.skip(-1); });
}

void skip_(runtime::Runtime& rt) {
  // The cast lets a program step backwards: 4294967295 becomes -1, the previous record.
  auto k = static_cast<std::int32_t>(rt.stack.pop_long());
  push_result(rt, [k](db::DatabaseEngine& e) { return e.skip(k); });
}

void go_(runtime::Runtime& rt) {
  std::uint32_t n = rt.stack.pop_long();
  push_result(rt, [n](db::DatabaseEngine& e) { return e.go(n); });
}

void seek_(runtime::Runtime& rt) {
  Value v = pop_value(rt.stack);
  // Capturing by reference works because push_result runs the lambda before it returns, while `v`
  // still exists.
  push_result(rt, [&v](db::DatabaseEngine& e) { return e.seek(v.view()); });
}

void rseek_(runtime::Runtime& rt) {
  Value v = pop_value(rt.stack);
  std::uint16_t h = rt.stack.pop_word();
  push_result(rt, [&v, h](db::DatabaseEngine& e) { return e.rseek(h, v.view()); });
}

void locate_(runtime::Runtime& rt) {
  // Read as signed, so that 65535 means -1.
  auto direction = static_cast<std::int16_t>(rt.stack.pop_word());
  std::uint32_t start = rt.stack.pop_long();
  Value v = pop_value(rt.stack);
  std::string field = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  push_status(rt, e != nullptr && e->locate(field, v.view(), start, direction));
}

// --- Records and fields -----------------------------------------------------------------

void replace_(runtime::Runtime& rt) {
  Value v = pop_value(rt.stack);
  std::string field = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  // Unlike the service's replace, this one reports the engine's success flag to the program as 1
  // or 0.
  push_status(rt, e != nullptr && e->replace(field, v.view(), format_of(rt)));
}

void rnum_(runtime::Runtime& rt) {
  std::string field = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_number(e != nullptr ? e->rnum(field) : 0.0);
}

void rstr_(runtime::Runtime& rt) {
  std::string field = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  // The fallback is an empty text, not a number, so the result has the same kind with or without a
  // database.
  rt.stack.push_string(e != nullptr ? e->rstr(field, format_of(rt)) : std::string());
}

void recall_(runtime::Runtime& rt) {
  rt.stack.pop_number();  // taken and not used: the current record is recalled
  push_result(rt, [](db::DatabaseEngine& e) { return e.recall_record(); });
}

void deleted_(runtime::Runtime& rt) {
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_word(e != nullptr ? e->deleted() : 65535);
}

void reccount_(runtime::Runtime& rt) {
  db::DatabaseEngine* e = database_engine(rt);
  // The fallback is the largest 32-bit number, which keeps a missing database apart from a file
  // with 0 records.
  rt.stack.push_long(e != nullptr ? e->reccount() : 4294967295u);
}

void recno_(runtime::Runtime& rt) {
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_long(e != nullptr ? e->recno() : 0);
}

void countflds_(runtime::Runtime& rt) {
  db::DatabaseEngine* e = database_engine(rt);
  rt.stack.push_word(e != nullptr ? e->count_fields() : 0);
}

void exact_(runtime::Runtime& rt) {
  bool on = rt.stack.pop_truth();
  if (db::DatabaseEngine* e = database_engine(rt)) e->set_exact(on);
  // The answer is 1 whether or not there was an engine to take the setting.
  rt.stack.push_number(1.0);
}

// --- Range statistics ---------------------------------------------------------------------

enum class Stat { Sum, Avg, Var, Std, Max, Min, Count };

constexpr double kStartMax = -1.797693e308;
constexpr double kStartMin = 1.797693e308;

// s + x, `times` times over, as a loop of additions would give it: once an
// addition leaves s unchanged (bit for bit) every later one does too.
double add_repeated(double s, double x, std::uint64_t times) {
  // The shortcut matters when one value stands for a great many records: adding 1 to 1e17 changes
  // nothing, so the loop stops after one round. Comparing bits rather than using == also stops on
  // a NaN sum that keeps its bits, which would never equal itself.
  for (std::uint64_t k = 0; k < times; ++k) {
    double next = x + s;
    if (std::memcmp(&next, &s, sizeof s) == 0) break;
    s = next;
  }
  return s;
}

template <Stat S>
void statistic(runtime::Runtime& rt) {
  std::uint32_t to = rt.stack.pop_long();
  std::uint32_t from = rt.stack.pop_long();
  std::string field = pop_text(rt.stack);
  db::DatabaseEngine* e = database_engine(rt);
  if (e == nullptr) return rt.stack.push_number(0.0);
  // The divisor comes from the bounds of the range, not from counting the callback's visits.
  const double n = db::DatabaseEngine::range_count(from, to);
  double r = 0.0;
  bool walked = false;
  if (S == Stat::Max || S == Stat::Min) {
    r = S == Stat::Max ? kStartMax : kStartMin;
    // `times` is ignored because repeating a value cannot change an extreme. The comparison is
    // strict, so a value no further out than the start leaves the start in place.
    walked = e->walk_range(field, from, to, db::RangeMeasure::FieldValue, [&](double v, std::uint64_t) {
      if (S == Stat::Max ? v > r : v < r) r = v;
    });
  } else if (S == Stat::Count) {
    std::uint32_t c = 0;
    // One callback may stand for several records, so `times` is added rather than 1.
    walked = e->walk_range(field, from, to, db::RangeMeasure::NotEmpty, [&](double v, std::uint64_t times) {
      if (v != 0.0) c += static_cast<std::uint32_t>(times);
    });
    // Leaves early because a count is pushed as a long, not as the floating-point `r`.
    return rt.stack.push_long(walked ? c : 0);
  } else {
    double sum = 0.0;
    walked = e->walk_range(field, from, to, db::RangeMeasure::FieldValue, [&](double v, std::uint64_t times) {
      sum = add_repeated(sum, v, times);
    });
    r = sum;
    // The sum stays as added up; ARsum, by contrast, multiplies the average by n, so the two can
    // differ in the last digits.
    if (walked && S != Stat::Sum) r = sum / n;
    // The mean is known only after the first walk, hence a second one over the same range. Values
    // 4, 8 and 6 have mean 6 and squares 4, 4 and 0, giving a variance of 8 / 3; the division is
    // by n, not n - 1.
    if (walked && (S == Stat::Var || S == Stat::Std)) {
      const double m = r;
      double squares = 0.0;
      e->walk_range(field, from, to, db::RangeMeasure::FieldValue, [&](double v, std::uint64_t times) {
        double sq = runtime::checked_pow(rt.messages, v - m, 2.0);
        squares = add_repeated(squares, sq, times);
      });
      r = squares / n;
      if (S == Stat::Std) r = runtime::checked_sqrt(rt.messages, r);
    }
  }
  // If the walk failed, a partial sum or an untouched starting extreme is dropped and 0 is pushed.
  rt.stack.push_number(walked ? r : 0.0);
}

// Runs a DB function, then ends the program when the engine asked for it.
template <runtime::Handler H>
void ending(runtime::Runtime& rt) {
  // The handler finishes first, with its result pushed and its local strings released, and only
  // then is the request carried out.
  H(rt);
  runtime::end_if_requested(rt.m.end);
}

}  // namespace

void install_database(runtime::HandlerTable& t) {
  // Each entry goes through `ending`, and a new one must too: the engine merely leaves a request
  // to end the program, and these handlers do not look at it themselves.
  t.set("DBusedbf", ending<usedbf_>);
  t.set("DBusendx", ending<usendx_>);
  t.set("DBmkdbf", ending<mkdbf_>);
  t.set("DBmkndx", ending<mkndx_>);
  t.set("DBclosedbf", ending<result_call<&db::DatabaseEngine::close_dbf>>);
  t.set("DBclosendx", ending<closendx_>);
  t.set("DBcloseall", ending<closeall_>);
  t.set("DBseldbf", ending<seldbf_>);
  t.set("DBselndx", ending<selndx_>);
  t.set("DBreindex", ending<reindex_>);
  t.set("DBtop", ending<result_call<&db::DatabaseEngine::top>>);
  t.set("DBbottom", ending<result_call<&db::DatabaseEngine::bottom>>);
  t.set("DBnext", ending<next_>);
  t.set("DBprev", ending<prev_>);
  t.set("DBskip", ending<skip_>);
  t.set("DBgo", ending<go_>);
  t.set("DBseek", ending<seek_>);
  t.set("DBrseek", ending<rseek_>);
  t.set("DBlocate", ending<locate_>);
  t.set("DBappend", ending<result_call<&db::DatabaseEngine::append>>);
  t.set("DBreplace", ending<replace_>);
  t.set("DBrnum", ending<rnum_>);
  // The `$` is part of the name a listing uses; this is the one entry whose handler pushes a text.
  t.set("DBrstr$", ending<rstr_>);
  t.set("DBdelete", ending<result_call<&db::DatabaseEngine::delete_record>>);
  t.set("DBrecall", ending<recall_>);
  t.set("DBdeleted", ending<deleted_>);
  t.set("DBpack", ending<result_call<&db::DatabaseEngine::pack>>);
  t.set("DBzap", ending<result_call<&db::DatabaseEngine::zap>>);
  t.set("DBreccount", ending<reccount_>);
  t.set("DBrecno", ending<recno_>);
  t.set("DBcountflds", ending<countflds_>);
  t.set("DBstruct", ending<struct_>);
  t.set("DBsum", ending<statistic<Stat::Sum>>);
  t.set("DBavg", ending<statistic<Stat::Avg>>);
  t.set("DBvar", ending<statistic<Stat::Var>>);
  t.set("DBstd", ending<statistic<Stat::Std>>);
  t.set("DBmax", ending<statistic<Stat::Max>>);
  t.set("DBmin", ending<statistic<Stat::Min>>);
  t.set("DBcount", ending<statistic<Stat::Count>>);
  t.set("DBexact", ending<exact_>);
}

}  // namespace zolt::builtins
