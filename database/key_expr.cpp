/*
 * Turns the text of a key expression into compact prefix byte code and runs that code against a
 * record to yield a typed key value. KeyMachine::expr_compile hands the text to a one-pass
 * Compiler, which returns a KeyExpression holding a header, the body code and the field bindings
 * that the code refers to by index. KeyMachine::expr_execute starts an Evaluator at the body;
 * operands and results share one work buffer, with the right operand in front of the left.
 * Compiler and Evaluator must agree on opcodes, item layouts and this reversed order. The returned
 * value views the shared buffer, so it has to be used or copied before the next execution.
 */
#include "database/key_expr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/number_format.hpp"
#include "database/conversions.hpp"
#include "database/engine_messages.hpp"

namespace zolt::db {
namespace {

// The values are single bytes stored in compiled code, so the emitting and the evaluating side
// must change together. kMarker lives only on the operator stack and is never emitted.
enum Code : std::uint8_t {
  kTrue = 0,
  kFalse = 1,
  kText = 2,
  kNumber = 3,
  kPlus = 4,
  kMinus = 5,
  kTimes = 6,
  kDivide = 7,
  kPower = 8,
  kAnd = 9,
  kOr = 10,
  kNot = 11,
  kGreaterEqual = 12,
  kLessEqual = 13,
  kGreater = 14,
  kLess = 15,
  kEqual = 16,
  kNotEqual = 17,
  kContained = 18,
  kDate = 19,
  kDtoc = 20,
  kCtod = 21,
  kRecno = 22,
  kReccount = 23,
  kTime = 24,
  kStr = 25,
  kVal = 26,
  kSubstr = 27,
  kIif = 28,
  kDeleted = 29,
  kUpper = 31,
  kDtos = 32,
  kSoundex = 33,
  kField = 81,
  kMarker = 253,  // an open parenthesis or argument list on the operator stack
};

// Maps a function name to its opcode. Names are stored in upper case because the lookup folds only
// the text being compiled.
struct Function {
  std::string_view name;
  Code code;
};
// Argument counts and types are not listed here: the compiler records how many arguments were
// written, and the Evaluator rejects missing or mistyped ones when the code runs.
constexpr Function kFunctions[] = {
    {"DATE", kDate},   {"DTOC", kDtoc},       {"CTOD", kCtod}, {"RECNO", kRecno},     {"RECCOUNT", kReccount},
    {"TIME", kTime},   {"STR", kStr},         {"VAL", kVal},   {"SUBSTR", kSubstr},   {"IIF", kIif},
    {"DELETED", kDeleted}, {"UPPER", kUpper}, {"DTOS", kDtos}, {"SOUNDEX", kSoundex},
};

// Higher binds tighter. The marker ranks below the binary operators, so the popping loop in
// parse_expression stops at an open parenthesis. kNot has no rank because parse_value emits it
// directly, without using the stack.
int precedence(std::uint8_t op) {
  switch (op) {
    case kPower: return 9;
    case kTimes: case kDivide: return 8;
    case kPlus: case kMinus: return 7;
    case kGreaterEqual: case kLessEqual: case kGreater: case kLess: case kEqual: case kNotEqual: case kContained:
      return 6;
    case kAnd: return 4;
    case kOr: return 3;
    case kMarker: return 2;
    default: return 0;
  }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// NUL is deliberately not a blank: peek() returns it for the end of the text.
bool is_blank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// The point and backslash let a file name with an extension or directories stand before "->".
// Digits count too, so a number such as 12 is first tried as a name.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '\\' ||
         c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the text is folded, so word must already be in upper case. The clamp on at keeps the
// unsigned subtraction from wrapping when at lies past the end.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upper(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_nocase(a, 0, b);
}

// The operator-precedence compiler. The code grows downwards from the end
// of its area, so the postfix order in which the parser emits items reads,
// from the front, as prefix order with the right operand first.
class Compiler {
 public:
  Compiler(KeyFiles& files, std::string_view text, int file) : files_(files), text_(text), file_(file) {}

  std::unique_ptr<KeyExpression> run() {
    if (!parse_expression()) return nullptr;
    if (depth_ != 0) return fail(725);
    // Measured before the header is emitted, since the header goes in front of the body and must
    // not count as part of it.
    std::size_t body_size = kCodeSpace - top_;
    // The header stores the length plus a closing NUL in one byte, so 254 characters is the
    // longest text that fits.
    if (text_.size() >= 255) return fail(726);
    std::vector<std::uint8_t> item;
    item.push_back(kText);
    item.push_back(static_cast<std::uint8_t>(text_.size() + 1));
    item.insert(item.end(), text_.begin(), text_.end());
    item.push_back(0);
    if (!emit(item)) return nullptr;
    if (!emit_number(static_cast<double>(file_))) return nullptr;
    auto k = std::make_unique<KeyExpression>();
    k->code.assign(code_.begin() + static_cast<std::ptrdiff_t>(top_), code_.end());
    // The final layout is file number, source text, body. For "A+B" on two fields the body takes
    // 5+5+1 = 11 bytes, the text item 6 and the number 9, so the code is 26 bytes long and the
    // body starts at 15.
    k->body = k->code.size() - body_size;
    k->bindings = std::move(bindings_);
    k->file = file_;
    k->text = std::string(text_);
    return k;
  }

 private:
  std::nullptr_t fail(int number) {
    engine_report(files_.messages(), number, {text_});
    return nullptr;
  }
  bool failed(int number) {
    fail(number);
    return false;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  bool emit(std::span<const std::uint8_t> item) {
    // The code area is used up when an item is larger than the space left below top_; testing
    // first keeps the subtraction from wrapping.
    if (item.size() > top_) return failed(726);
    top_ -= item.size();
    std::copy(item.begin(), item.end(), code_.begin() + static_cast<std::ptrdiff_t>(top_));
    return true;
  }
  bool emit_code(std::uint8_t c) { return emit(std::span<const std::uint8_t>(&c, 1)); }
  // One opcode byte and then the eight bytes of the double, lowest byte first, which is the layout
  // get_double reads back.
  bool emit_number(double v) {
    std::uint8_t item[9] = {kNumber};
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) item[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return emit(item);
  }

  bool push(std::uint8_t op) {
    // Since an open parenthesis or argument list occupies a stack entry, this limit also bounds
    // how deep the recursive parser can go.
    if (depth_ >= kOperatorStackSize) return failed(726);
    stack_[depth_++] = op;
    return true;
  }
  std::uint8_t top_of_stack() const { return depth_ == 0 ? 254 : stack_[depth_ - 1]; }

  // Pops operators into the code down to the nearest marker (which stays).
  bool pop_to_marker() {
    while (depth_ > 0 && stack_[depth_ - 1] != kMarker) {
      if (!emit_code(stack_[--depth_])) return false;
    }
    return true;
  }

  // Parses up to the end of the text, a ")" or a ",", leaving that character to the caller. For
  // "1+2*3" the items are emitted as 1, 2, 3, *, +, so from the front the code reads + * 3 2 1.
  // Operators of the caller are protected by the marker it pushed.
  bool parse_expression() {
    while (true) {
      if (!parse_value()) return false;
      int op = read_operator();
      if (op < 0) return false;
      if (op == kEndOfExpression) return pop_to_marker();
      // Equal rank also pops, which makes the operators left-associative, power included: 2^3^2 is
      // (2^3)^2 = 64.
      while (depth_ > 0 && precedence(top_of_stack()) >= precedence(static_cast<std::uint8_t>(op))) {
        if (!emit_code(stack_[--depth_])) return false;
      }
      if (!push(static_cast<std::uint8_t>(op))) return false;
    }
  }

  // Lies outside the range of a byte, so it cannot be mistaken for an opcode.
  static constexpr int kEndOfExpression = 1000;

  // The next operator's code, kEndOfExpression at the end of the text, ")"
  // or "," (none of which is consumed), or -1 after 730.
  int read_operator() {
    skip_blanks();
    if (at_end() || peek() == ')' || peek() == ',') return kEndOfExpression;
    char c = text_[pos_++];
    char n = peek();
    switch (c) {
      case '#': return kNotEqual;
      case '$': return kContained;
      case '*':
        if (n == '*') return ++pos_, kPower;
        return kTimes;
      case '+': return kPlus;
      case '-': return kMinus;
      case '/': return kDivide;
      case '^': return kPower;
      case '=': return kEqual;
      case '<':
        if (n == '=') return ++pos_, kLessEqual;
        if (n == '>') return ++pos_, kNotEqual;
        return kLess;
      case '>':
        if (n == '=') return ++pos_, kGreaterEqual;
        return kGreater;
      case '.':
        // The first point is already consumed, so the match starts one character back and only the
        // remaining four characters are skipped (three for .OR.).
        if (starts_with_nocase(text_, pos_ - 1, ".AND.")) return pos_ += 4, kAnd;
        if (starts_with_nocase(text_, pos_ - 1, ".OR.")) return pos_ += 3, kOr;
        break;  // .NOT. between two values has no meaning here
      default: break;
    }
    fail(730);
    return -1;
  }

  bool parse_value() {
    // A run of .NOT. applies to the value behind it: count them first, so
    // that no recursion grows with the text.
    std::size_t nots = 0;
    while (true) {
      skip_blanks();
      // .NOT. binds tighter than any binary operator: ".NOT. A = B" negates A and then compares
      // the result with B.
      if (!starts_with_nocase(text_, pos_, ".NOT.")) break;
      pos_ += 5;
      ++nots;
    }
    if (!parse_plain_value()) return false;
    for (std::size_t i = 0; i < nots; ++i) {
      if (!emit_code(kNot)) return false;
    }
    return true;
  }

  bool parse_plain_value() {
    skip_blanks();
    char c = peek();
    if (c == '(') {
      ++pos_;
      // The marker must go on before the inner expression is parsed; without it the inner parse
      // would pop operators that belong outside the parenthesis.
      if (!push(kMarker) || !parse_expression()) return false;
      skip_blanks();
      if (peek() != ')') return failed(728);
      ++pos_;
      --depth_;  // the marker
      return true;
    }
    if (c == '.') {
      struct Keyword {
        std::string_view word;
        Code code;
      };
      static constexpr Keyword kKeywords[] = {{".TRUE.", kTrue}, {".FALSE.", kFalse}, {".T.", kTrue}, {".F.", kFalse}};
      for (const Keyword& k : kKeywords) {
        if (starts_with_nocase(text_, pos_, k.word)) {
          pos_ += k.word.size();
          return emit_code(k.code);
        }
      }
    }
    // Names come before numbers because a name may begin with a digit. When parse_name finds no
    // field it consumes nothing, and the same characters are then tried as a number.
    if (!at_end() && is_name_char(c)) {
      int handled = parse_name();
      if (handled != 0) return handled > 0;
    }
    // A sign is accepted only as the start of a number here; there is no unary operator for fields
    // or parentheses.
    if (is_digit(c) || c == '+' || c == '-' || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
      return parse_number();
    }
    if (c == '\'' || c == '"') return parse_text(c);
    return failed(731);
  }

  // A function call, an aliased field or a field: 1 done, -1 failed, 0 the
  // name is none of these (nothing consumed).
  int parse_name() {
    std::size_t start = pos_;
    std::size_t end = start;
    while (end < text_.size() && is_name_char(text_[end])) ++end;
    std::string_view name = text_.substr(start, end - start);
    std::size_t behind = end;
    while (behind < text_.size() && is_blank(text_[behind])) ++behind;
    char next = behind < text_.size() ? text_[behind] : '\0';

    if (next == '(') {
      pos_ = behind + 1;
      return parse_call(name) ? 1 : -1;
    }
    if (next == '-' && behind + 1 < text_.size() && text_[behind + 1] == '>') {
      // The alias must name a file that is already known to files_; compiling does not open one.
      int file = files_.find_file(name_complete(name, "DBF"));
      if (file < 0) return fail(721), -1;
      pos_ = behind + 2;
      skip_blanks();
      std::size_t field_end = pos_;
      while (field_end < text_.size() && is_name_char(text_[field_end])) ++field_end;
      int bound = bind_field(file, text_.substr(pos_, field_end - pos_));
      // bind_field reports its own failures with -1 but stays silent on 0, so the unknown field is
      // reported here. An unaliased name passes the 0 on instead, to be tried as a number.
      if (bound == 0) fail(731);
      if (bound <= 0) return -1;
      pos_ = field_end;
      return 1;
    }
    int bound = bind_field(file_, name);
    if (bound > 0) pos_ = end;
    return bound;
  }

  // Emits a reference to field `name` of `file`: 1 done, 0 the file has no
  // such field, -1 failed.
  int bind_field(int file, std::string_view name) {
    // Field names have at most 10 characters, so a longer name cannot match and is rejected before
    // the lookup.
    if (name.empty() || name.size() > 10) return 0;
    auto found = files_.find_field(file, name);
    if (!found) return 0;
    KeyBinding b;
    b.file = file;
    b.number = found->first;
    b.field = found->second;
    // Remembered so that Evaluator::field can tell whether the slot of an aliased file still holds
    // the same file.
    b.generation = files_.generation(file);
    std::uint32_t index = static_cast<std::uint32_t>(bindings_.size());
    bindings_.push_back(b);
    // The code carries an index into bindings, lowest byte first, rather than the descriptor
    // itself. The item is 5 bytes long, a size lone_text_field relies on.
    std::uint8_t item[5] = {kField, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                            static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
    return emit(item) ? 1 : -1;
  }

  bool parse_call(std::string_view name) {
    const Function* f = nullptr;
    for (const Function& candidate : kFunctions) {
      if (equal_nocase(name, candidate.name)) f = &candidate;
    }
    if (f == nullptr) return failed(729);
    // One marker serves the whole list: parse_expression pops down to it after each argument but
    // leaves it in place for the next.
    if (!push(kMarker)) return false;
    std::size_t count = 0;
    skip_blanks();
    if (peek() == ')') {
      ++pos_;
    } else {
      while (true) {
        if (!parse_expression()) return false;
        ++count;
        skip_blanks();
        if (at_end()) return failed(728);
        char c = text_[pos_++];
        if (c == ')') break;
        if (c != ',') return failed(724);
      }
    }
    --depth_;  // the marker
    if (count > 255) return failed(726);
    // Emitted after the arguments, the opcode and count end up in front of them, and the last
    // argument comes next in the code. Evaluator::call therefore counts down.
    std::uint8_t item[2] = {f->code, static_cast<std::uint8_t>(count)};
    return emit(item);
  }

  bool parse_number() {
    std::string_view rest = text_.substr(pos_, 49);
    std::size_t used = 0;
    double v = common::read_decimal(rest, &used);
    if (used == 0) return failed(731);
    // "3.AND." is 3 followed by .AND.: the point belongs to the operator.
    std::size_t last = pos_ + used - 1;
    if (text_[last] == '.' && (starts_with_nocase(text_, last, ".AND.") || starts_with_nocase(text_, last, ".OR.") ||
                               starts_with_nocase(text_, last, ".NOT."))) {
      --used;
      v = common::read_decimal(text_.substr(pos_, used));
    }
    pos_ += used;
    return emit_number(v);
  }

  bool parse_text(char quote) {
    std::size_t start = pos_ + 1;
    // A text ends at the next quote of the kind that opened it. There is no escape, so a text
    // containing one kind has to be enclosed in the other.
    std::size_t close = text_.find(quote, start);
    if (close == std::string_view::npos) return failed(732);
    std::size_t n = close - start;
    // The length is stored in one byte, so 255 characters is the maximum; an empty text is
    // allowed.
    if (n >= 256) return failed(726);
    std::vector<std::uint8_t> item;
    item.push_back(kText);
    item.push_back(static_cast<std::uint8_t>(n));
    item.insert(item.end(), text_.begin() + static_cast<std::ptrdiff_t>(start),
                text_.begin() + static_cast<std::ptrdiff_t>(close));
    pos_ = close + 1;
    return emit(item);
  }

  KeyFiles& files_;
  // A view of the caller's text, which must outlive the compiler; run() copies it into the result.
  std::string_view text_;
  int file_;
  std::size_t pos_ = 0;
  std::array<std::uint8_t, kOperatorStackSize> stack_{};
  std::size_t depth_ = 0;
  std::array<std::uint8_t, kCodeSpace> code_{};
  // Start of the code emitted so far: the bytes from top_ to the end of code_ are valid, and top_
  // only moves down.
  std::size_t top_ = kCodeSpace;
  std::vector<KeyBinding> bindings_;
};

void put_double(std::uint8_t* at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Rebuilds the value by shifts, so the stored byte order does not depend on the machine. Used for
// numbers in the code as well as in the work buffer.
double get_double(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{at[i]} << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// A count argument (STR's width and decimals, SUBSTR's position and
// length): the whole part toward zero, kept within +-2^31 (NaN is 0).
std::int64_t whole(double x) {
  // NaN is the only value unequal to itself. The bounds are tested before the cast because
  // converting an out-of-range double to an integer is undefined.
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483648LL;
  return static_cast<std::int64_t>(x);
}

// Returns the character '0' for letters without a sound code but the value 0 for anything that is
// not a letter. The SOUNDEX branch depends on the difference.
char soundex_digit(char c) {
  static constexpr char kCodes[] = "01230120022455012623010202";
  char u = upper(c);
  return u >= 'A' && u <= 'Z' ? kCodes[u - 'A'] : 0;
}

// The executor: walks the prefix code once, writing every value into the
// work buffer at the place its consumer gives.
class Evaluator {
 public:
  Evaluator(KeyFiles& files, const KeyExpression& k, const KeyRecord& record, CompareMode mode,
            std::array<std::uint8_t, kWorkBufferSize>& work)
      : files_(files), k_(k), record_(record), mode_(mode), work_(work), pc_(k.body) {}

  // Describes a value whose bytes lie in the work buffer; the position is not stored, so the
  // caller has to remember where it asked for it.
  struct Val {
    char type = 0;  // 0 for a missing argument
    std::size_t len = 0;
  };

  // Evaluates the item at pc_ and leaves its value at offset p, with type and length in v. Bytes
  // from p onward may be overwritten, so a caller must place further operands behind those it
  // still needs. Malformed code returns false without a message, while type and space errors are
  // reported.
  bool eval(std::size_t p, Val& v) {
    std::uint8_t c;
    if (!next(c)) return false;
    switch (c) {
      case kTrue:
      case kFalse: return put_logical(p, c == kTrue, v);
      case kText: {
        std::uint8_t n;
        if (!next(n) || k_.code.size() - pc_ < n) return false;
        const std::uint8_t* src = k_.code.data() + pc_;
        pc_ += n;
        return put(p, src, n, 'C', v);
      }
      case kNumber: {
        if (k_.code.size() - pc_ < 8) return false;
        double x = get_double(k_.code.data() + pc_);
        pc_ += 8;
        return put_number(p, x, v);
      }
      case kField: return field(p, v);
      case kNot: {
        Val a;
        if (!eval(p, a)) return false;
        if (a.type != 'L') return wrong_type();
        return put_logical(p, !truth(p), v);
      }
      case kPlus: case kMinus: case kTimes: case kDivide: case kPower: case kAnd: case kOr:
      case kGreaterEqual: case kLessEqual: case kGreater: case kLess: case kEqual: case kNotEqual:
      case kContained: {
        Val r, l;
        // For "2-3" the code reads minus, 3, 2: the 3 is written at p, the 2 at p+8, and the
        // result -1 then replaces them at p.
        if (!eval(p, r) || !eval(p + r.len, l)) return false;
        return binary(c, p, l, r, v);
      }
      case kDate: case kDtoc: case kCtod: case kRecno: case kReccount: case kTime: case kStr: case kVal:
      case kSubstr: case kIif: case kDeleted: case kUpper: case kDtos: case kSoundex:
        return call(c, p, v);
      default: return false;
    }
  }

 private:
  bool next(std::uint8_t& b) {
    if (pc_ >= k_.code.size()) return false;
    b = k_.code[pc_++];
    return true;
  }

  bool report(int number) {
    engine_report(files_.messages(), number, {k_.text});
    return false;
  }
  bool wrong_type() {
    engine_report(files_.messages(), 727, {"Expression:", k_.text});
    return false;
  }

  std::uint8_t* at(std::size_t p) { return work_.data() + p; }
  // Written as a subtraction behind a range check so that p + n cannot overflow.
  bool fits(std::size_t p, std::size_t n) { return p <= kWorkBufferSize && n <= kWorkBufferSize - p; }

  bool put(std::size_t p, const std::uint8_t* src, std::size_t n, char type, Val& v) {
    if (!fits(p, n)) return report(726);
    // The source may overlap the destination, as when SUBSTR or IIF moves one of its own arguments
    // down to p, hence memmove rather than memcpy.
    if (n > 0) std::memmove(at(p), src, n);
    v = {type, n};
    return true;
  }
  bool put_number(std::size_t p, double x, Val& v, char type = 'N') {
    std::uint8_t bytes[8];
    put_double(bytes, x);
    return put(p, bytes, 8, type, v);
  }
  bool put_logical(std::size_t p, bool b, Val& v) {
    // A logical takes two bytes, and truth() treats a nonzero bit in either as true.
    std::uint8_t bytes[2] = {static_cast<std::uint8_t>(b ? 1 : 0), 0};
    return put(p, bytes, 2, 'L', v);
  }
  double number(std::size_t p) { return get_double(at(p)); }
  bool truth(std::size_t p) { return (work_[p] | work_[p + 1]) != 0; }

  bool field(std::size_t p, Val& v) {
    if (k_.code.size() - pc_ < 4) return false;
    const std::uint8_t* b = k_.code.data() + pc_;
    pc_ += 4;
    std::uint32_t index = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                          (std::uint32_t{b[3]} << 24);
    if (index >= k_.bindings.size()) return false;
    const KeyBinding& binding = k_.bindings[index];
    std::span<const std::uint8_t> rec = record_.bytes;
    if (binding.file != k_.file) {
      // A field reached through an alias reads that file's current record,
      // as long as the slot still holds the file the expression was bound to.
      if (files_.generation(binding.file) != binding.generation) return report(721);
      rec = files_.record_buffer(binding.file);
    }
    const FieldDescriptor& f = binding.field;
    // The record may be shorter than the bound descriptor expects, for example when no record is
    // present; the field is then refused rather than read past the end.
    if (std::size_t{f.offset} + f.width > rec.size()) return report(721);
    const std::uint8_t* bytes = rec.data() + f.offset;
    switch (f.type) {
      case 'C': return put(p, bytes, f.width, 'C', v);
      case 'D': {
        // A date is fixed at 8 bytes, so a narrower field is padded with blanks and a wider one
        // cut.
        std::uint8_t date[8];
        std::memset(date, ' ', 8);
        std::memcpy(date, bytes, std::min<std::size_t>(f.width, 8));
        return put(p, date, 8, 'D', v);
      }
      case 'N':
      case 'F':
        return put_number(p, text_to_double({reinterpret_cast<const char*>(bytes), f.width}), v);
      case 'L': {
        char c = f.width > 0 ? static_cast<char>(bytes[0]) : ' ';
        // Other contents, a blank included, count as false.
        return put_logical(p, c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1', v);
      }
      default: return report(731);
    }
  }

  bool binary(std::uint8_t op, std::size_t p, Val l, Val r, Val& v) {
    std::size_t lp = p + r.len;  // the left operand lies behind the right one
    switch (op) {
      case kPlus: case kMinus: case kTimes: case kDivide: case kPower:
        if (l.type == 'N' && r.type == 'N') {
          double a = number(lp), b = number(p), x = 0;
          switch (op) {
            case kPlus: x = a + b; break;
            case kMinus: x = a - b; break;
            case kTimes: x = a * b; break;
            // Division by zero yields 0 instead of an infinity, so the key still gets a finite
            // value.
            case kDivide: x = b == 0.0 ? 0.0 : a / b; break;
            default: x = std::pow(a, b); break;
          }
          return put_number(p, x, v);
        }
        if (l.type == 'C' && r.type == 'C' && (op == kPlus || op == kMinus)) {
          // Left then right; '-' moves the left text's trailing blanks behind.
          std::rotate(at(p), at(lp), at(lp + l.len));
          // With "AB  " - "CD" the buffer holds "CDAB  ", the first rotation makes it "AB  CD",
          // and moving the two blanks gives "ABCD  ". The length remains the sum of both operands,
          // and no extra space is needed.
          std::size_t blanks = 0;
          if (op == kMinus) {
            while (blanks < l.len && work_[p + l.len - 1 - blanks] == ' ') ++blanks;
            std::rotate(at(p + l.len - blanks), at(p + l.len), at(p + l.len + r.len));
          }
          v = {'C', l.len + r.len};
          return true;
        }
        return wrong_type();
      case kAnd:
      case kOr:
        if (l.type != 'L' || r.type != 'L') return wrong_type();
        return put_logical(p, op == kAnd ? truth(lp) && truth(p) : truth(lp) || truth(p), v);
      case kContained: {
        if (l.type != 'C' || r.type != 'C') return wrong_type();
        return put_logical(p, contained(at(lp), l.len, at(p), r.len), v);
      }
      default: break;
    }
    // The comparisons.
    if (l.type != r.type || l.type == 'L' || l.type == 0) return wrong_type();
    int c;
    bool unordered = false;  // a NaN on either side: only <> holds
    if (l.type == 'N') {
      double a = number(lp), b = number(p);
      unordered = !(a == a) || !(b == b);
      c = a < b ? -1 : a > b ? 1 : 0;
    } else {
      // Only the length of the shorter text counts: "ABC" against "AB" is decided on two bytes, so
      // a text equals its own prefix.
      c = compare_bytes(at(lp), at(p), std::min(l.len, r.len), mode_);
    }
    bool result = false;
    switch (op) {
      case kEqual: result = c == 0; break;
      case kNotEqual: result = c != 0; break;
      case kLess: result = c < 0; break;
      case kGreater: result = c > 0; break;
      case kLessEqual: result = c <= 0; break;
      case kGreaterEqual: result = c >= 0; break;
      default: break;
    }
    if (unordered) result = op == kNotEqual;
    return put_logical(p, result, v);
  }

  // Whether `needle` occurs in `hay`: its first character matches exactly,
  // the rest in the comparison mode.
  bool contained(const std::uint8_t* needle, std::size_t n, const std::uint8_t* hay, std::size_t h) {
    if (n == 0) return true;
    // Adding n to i, rather than subtracting it from h, keeps the bound correct when the needle is
    // longer than the text.
    for (std::size_t i = 0; i + n <= h; ++i) {
      if (hay[i] == needle[0] && compare_bytes(needle + 1, hay + i + 1, n - 1, mode_) == 0) return true;
    }
    return false;
  }

  bool call(std::uint8_t fn, std::size_t p, Val& v) {
    std::uint8_t count;
    if (!next(count)) return false;
    // Arguments are numbered from 1 to match their written order; slot 0 stays unused, and an
    // argument that was not given keeps type 0.
    Val a[4];
    std::size_t off[4] = {p, p, p, p};
    std::size_t q = p;
    // Arguments are packed from p upward, last first. For SUBSTR("ABCDE",2,3) the 3 lies at p, the
    // 2 at p+8 and the text at p+16, so off records where each one starts.
    for (int i = count; i >= 1; --i) {
      if (i > 3) {
        Val ignored;  // surplus arguments: evaluated, then overwritten
        // Evaluating is the only way to move pc_ past an argument, because the code stores no
        // argument sizes. An error in a surplus argument therefore still fails the call.
        if (!eval(p, ignored)) return false;
        continue;
      }
      if (!eval(q, a[i])) return false;
      off[i] = q;
      q += a[i].len;
    }
    switch (fn) {
      case kDate: {
        // The date is built as year, month, day, so comparing the bytes from left to right puts
        // dates in chronological order.
        host::LocalTime t = files_.now();
        char d[8];
        long_to_text(t.year, d, -4);
        long_to_text(t.month, d + 4, -2);
        long_to_text(t.day, d + 6, -2);
        return put(p, reinterpret_cast<const std::uint8_t*>(d), 8, 'D', v);
      }
      case kTime: {
        host::LocalTime t = files_.now();
        char s[8];
        long_to_text(t.hour, s, -2);
        s[2] = ':';
        long_to_text(t.minute, s + 3, -2);
        s[5] = ':';
        long_to_text(t.second, s + 6, -2);
        return put(p, reinterpret_cast<const std::uint8_t*>(s), 8, 'C', v);
      }
      case kDtoc:
      case kDtos:
        // Both functions keep the eight stored bytes as they are and only change the type to text,
        // so their results are identical.
        if (a[1].type != 'D') return wrong_type();
        return put(p, at(off[1]), a[1].len, 'C', v);
      case kCtod: {
        // The first 8 characters, padded with blanks (8 blanks: no date).
        if (a[1].type != 'C') return wrong_type();
        std::uint8_t d[8];
        std::memset(d, ' ', 8);
        std::memcpy(d, at(off[1]), std::min<std::size_t>(a[1].len, 8));
        return put(p, d, 8, 'D', v);
      }
      case kRecno: return put_number(p, record_.recno, v);
      case kReccount: return put_number(p, files_.reccount(k_.file), v);
      // The first byte of the record is its deletion mark; an empty record counts as not deleted.
      case kDeleted: return put_logical(p, !record_.bytes.empty() && record_.bytes[0] == '*', v);
      case kStr: {
        if (a[1].type != 'N' || (a[2].type != 0 && a[2].type != 'N') || (a[3].type != 0 && a[3].type != 'N')) {
          return wrong_type();
        }
        std::int64_t width = a[2].type == 'N' ? whole(number(off[2])) : 10;
        std::int64_t decimals = a[3].type == 'N' ? whole(number(off[3])) : 2;
        // Clamping to small ranges first makes the casts to int below lossless.
        width = std::clamp<std::int64_t>(width, -common::kFormatMax, common::kFormatMax);
        decimals = std::clamp<std::int64_t>(decimals, -1, 15);
        common::NumberText t = common::format_number(number(off[1]), static_cast<int>(width), static_cast<int>(decimals));
        return put(p, reinterpret_cast<const std::uint8_t*>(t.chars.data()), static_cast<std::size_t>(t.length), 'C',
                   v);
      }
      case kVal: {
        if (a[1].type != 'C') return wrong_type();
        std::string_view t(reinterpret_cast<const char*>(at(off[1])), a[1].len);
        return put_number(p, text_to_double(t), v);
      }
      case kSubstr: {
        if (a[1].type != 'C' || a[2].type != 'N' || a[3].type != 'N') return wrong_type();
        std::int64_t len = static_cast<std::int64_t>(a[1].len);
        std::int64_t s = whole(number(off[2]));
        std::int64_t n = whole(number(off[3]));
        if (s < 1) s = 1;
        // A start behind the end falls on the last character: SUBSTR("ABC",9,2) gives s = 3 and n
        // = 1, hence "C". For an empty text s becomes 0, which the offset below has to allow for.
        if (s > len) s = len;
        if (n < 0 || len == 0) n = 0;
        if (len > 0 && n > len - (s - 1)) n = len - (s - 1);
        return put(p, at(off[1] + static_cast<std::size_t>(s > 0 ? s - 1 : 0)), static_cast<std::size_t>(n), 'C', v);
      }
      case kIif: {
        // Both branches have been evaluated by now, so an error in the branch not chosen fails the
        // call too. Equal types are required so that the key type does not vary between records;
        // the length still may.
        if (a[1].type != 'L' || a[2].type == 0 || a[2].type != a[3].type) return wrong_type();
        int chosen = truth(off[1]) ? 2 : 3;
        return put(p, at(off[chosen]), a[chosen].len, a[chosen].type, v);
      }
      case kUpper: {
        if (a[1].type != 'C') return wrong_type();
        // The text is moved to p first and converted there, leaving a source outside the result
        // untouched.
        if (!put(p, at(off[1]), a[1].len, 'C', v)) return false;
        for (std::size_t i = 0; i < v.len; ++i) work_[p + i] = static_cast<std::uint8_t>(upper(static_cast<char>(work_[p + i])));
        return true;
      }
      case kSoundex: {
        // Always four characters in a key: an empty text gives "0000".
        if (a[1].type != 'C') return wrong_type();
        const char* t = reinterpret_cast<const char*>(at(off[1]));
        std::size_t n = a[1].len;
        // Built apart from the work buffer because t may point at p itself, where the result will
        // go.
        std::uint8_t out[4] = {'0', '0', '0', '0'};
        if (n > 0) {
          out[0] = static_cast<std::uint8_t>(upper(t[0]));
          // The code of the first letter counts as already seen, so a second letter with the same
          // code directly behind it adds no digit.
          char previous = soundex_digit(t[0]);
          int placed = 0;
          for (std::size_t i = 1; i < n && placed < 3; ++i) {
            char code = soundex_digit(t[i]);
            // The first character that is not a letter ends the word, so only the leading word of
            // a text is coded.
            if (code == 0) break;
            if (code != '0' && code != previous) out[1 + placed++] = static_cast<std::uint8_t>(code);
            // A letter coded '0' also resets this, so equal codes on either side of a vowel both
            // count. "Robert" gives 1 for b, 6 for r and 3 for t: R163.
            previous = code;
          }
        }
        return put(p, out, 4, 'C', v);
      }
      default: return false;
    }
  }

  KeyFiles& files_;
  const KeyExpression& k_;
  const KeyRecord& record_;
  CompareMode mode_;
  std::array<std::uint8_t, kWorkBufferSize>& work_;
  // Read position in the code, shared by the nested eval calls. It starts at the body, so the
  // header is never executed.
  std::size_t pc_;
};

}  // namespace

std::unique_ptr<KeyExpression> KeyMachine::expr_compile(std::string_view text, int file) {
  // The text ends at the first NUL, as a C string would. This also keeps the '\0' from peek()
  // unambiguous as the end of the text.
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return Compiler(files_, text, file).run();
}

}  // namespace zolt::db

namespace zolt::db {

// Does not look at the type: the caller must know the value is numeric. Fewer than eight bytes
// give 0 rather than a read past the end.
double KeyValue::number() const { return bytes.size() >= 8 ? get_double(bytes.data()) : 0.0; }
bool KeyValue::truth() const { return bytes.size() >= 2 && (bytes[0] | bytes[1]) != 0; }

// Recognises a key that is just one character field of its own file, whether or not it was written
// in parentheses, since those emit no code. Otherwise returns null. The pointer refers into
// k.bindings and is valid only while k lives unchanged.
const FieldDescriptor* lone_text_field(const KeyExpression& k) {
  // A field reference is one opcode and a four-byte index, so a body of exactly 5 bytes starting
  // with kField can contain nothing else.
  if (k.body >= k.code.size() || k.code.size() - k.body != 5 || k.code[k.body] != kField) return nullptr;
  const std::uint8_t* b = k.code.data() + k.body + 1;
  std::uint32_t index = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                        (std::uint32_t{b[3]} << 24);
  if (index >= k.bindings.size()) return nullptr;
  const KeyBinding& binding = k.bindings[index];
  return binding.file == k.file && binding.field.type == 'C' ? &binding.field : nullptr;
}

std::optional<KeyValue> KeyMachine::expr_execute(const KeyExpression* k, const KeyRecord& record, CompareMode mode) {
  // Cleared first so that a failed run does not leave the type of an earlier result behind.
  result_type_ = 0;
  if (k == nullptr) {
    engine_report(files_.messages(), 722, {});
    return std::nullopt;
  }
  Evaluator e(files_, *k, record, mode, work_);
  Evaluator::Val v;
  if (!e.eval(0, v)) return std::nullopt;
  // Ends the value with a NUL when there is room. The NUL is not included in the returned length.
  if (v.len < kWorkBufferSize) work_[v.len] = 0;
  result_type_ = v.type;
  // The span points into work_, so the next call of expr_execute overwrites this result.
  return KeyValue{v.type, std::span<const std::uint8_t>(work_.data(), v.len)};
}

}  // namespace zolt::db
