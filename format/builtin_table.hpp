// The BuiltinTable: names, argument signatures and result kinds of the 184
// built-in functions, in their fixed order. Entry i has token number 25 + i;
// stored expressions call entry i with ExprToken 26 followed by the 16-bit i.
// The runtime pairs each entry with a handler; the compiler, the source
// assembler and PaneList use the names and signatures alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zolt::format {

// Numbering starts at 1, so a zeroed byte is neither kind. In the table, Text goes exactly with
// the names that end in $, and a new entry has to keep the two in step by hand.
enum class ResultKind : std::uint8_t { Text = 1, Number = 2 };

// An aggregate filled by position, as in {"MID$", "tnn", ResultKind::Text}: reordering the fields
// means rewriting every row of the table. Both views point at string literals, which last as long
// as the program, so copying an entry is cheap and its copies stay valid.
struct BuiltinInfo {
  std::string_view name;       // spelled as the language writes it: "DBusedbf", "ERmsg$"
  // The length is the number of arguments: "tnn" has three letters, so MID$ takes three arguments.
  // Letter case counts here, unlike in names, since is_array_letter compares the characters as
  // they are.
  std::string_view signature;  // one letter per argument: n t v a b 1 x
  ResultKind result;
};

// Sizes the array below, so it changes together with the rows. One row too many does not compile.
// One too few leaves a last entry with an empty name, which sorts before every real name and so
// fails the order check that follows the table.
inline constexpr int kBuiltinCount = 184;
// Added to an index it gives the token noted beside each row: PI is entry 152, and 152 + 25 = 177.
// The last entry, XOR, is 183 and has token 208. A row inserted in the middle moves the index and
// token of every row after it, and stored expressions that hold the old indexes would then call
// other functions.
inline constexpr int kFirstBuiltinToken = 25;  // token of entry 0 (ABS)

// A view of the one shared table, not a copy. The position of an element in the span is its index,
// and the span stays valid for the whole run.
std::span<const BuiltinInfo> builtin_table();
// The reference points into the constant table, so a caller may keep it. Staying in range is the
// caller's duty: the definition checks it with an assert, which a build with NDEBUG leaves out. An
// index found by find_builtin or held by a BuiltinName is already within range.
const BuiltinInfo& builtin_info(int index);  // 0 <= index < kBuiltinCount

// Index of the function named `name`, letter case ignored; none when unknown.
std::optional<int> find_builtin(std::string_view name);

// True for the signature letters that take an array reference (0-3 a-d w-z).
bool is_array_letter(char letter);

// The table itself, visible to the compiler so that names written in the
// code become indexes while it compiles.
inline constexpr std::array<BuiltinInfo, kBuiltinCount> kBuiltinTable = {{
    {"ABS", "n", ResultKind::Number},  // 25
    {"ACOS", "n", ResultKind::Number},  // 26
    {"AND", "nn", ResultKind::Number},  // 27
    {"ARavg", "1nn", ResultKind::Number},  // 28
    {"ARcount", "bnn", ResultKind::Number},  // 29
    {"ARinit", "a", ResultKind::Number},  // 30
    {"ARmax", "1nn", ResultKind::Number},  // 31
    {"ARmin", "1nn", ResultKind::Number},  // 32
    {"ARsize", "an", ResultKind::Number},  // 33
    {"ARstd", "1nn", ResultKind::Number},  // 34
    {"ARsum", "1nn", ResultKind::Number},  // 35
    {"ARvar", "1nn", ResultKind::Number},  // 36
    {"ASIN", "n", ResultKind::Number},  // 37
    {"ATAN", "n", ResultKind::Number},  // 38
    {"ATTRXY", "nn", ResultKind::Number},  // 39
    {"BEEP", "nn", ResultKind::Number},  // 40
    {"BOX", "nnnnnn", ResultKind::Number},  // 41
    {"BTand", "nn", ResultKind::Number},  // 42
    {"BTnot", "n", ResultKind::Number},  // 43
    {"BTor", "nn", ResultKind::Number},  // 44
    {"BTshl", "nn", ResultKind::Number},  // 45
    {"BTshr", "nn", ResultKind::Number},  // 46
    {"BTxor", "nn", ResultKind::Number},  // 47
    {"CEIL", "n", ResultKind::Number},  // 48
    {"CHAR$", "n", ResultKind::Text},  // 49
    {"CHARXY$", "nn", ResultKind::Text},  // 50
    {"CLS", "", ResultKind::Number},  // 51
    {"CODE", "t", ResultKind::Number},  // 52
    {"COS", "n", ResultKind::Number},  // 53
    {"CTERM", "nnn", ResultKind::Number},  // 54
    {"DBappend", "", ResultKind::Number},  // 55
    {"DBavg", "tnn", ResultKind::Number},  // 56
    {"DBbottom", "", ResultKind::Number},  // 57
    {"DBcloseall", "", ResultKind::Number},  // 58
    {"DBclosedbf", "", ResultKind::Number},  // 59
    {"DBclosendx", "n", ResultKind::Number},  // 60
    {"DBcount", "tnn", ResultKind::Number},  // 61
    {"DBcountflds", "", ResultKind::Number},  // 62
    {"DBdelete", "", ResultKind::Number},  // 63
    {"DBdeleted", "", ResultKind::Number},  // 64
    {"DBexact", "n", ResultKind::Number},  // 65
    {"DBgo", "n", ResultKind::Number},  // 66
    {"DBlocate", "tvnn", ResultKind::Number},  // 67
    {"DBmax", "tnn", ResultKind::Number},  // 68
    {"DBmin", "tnn", ResultKind::Number},  // 69
    {"DBmkdbf", "tnxx11", ResultKind::Number},  // 70
    {"DBmkndx", "tt", ResultKind::Number},  // 71
    {"DBnext", "", ResultKind::Number},  // 72
    {"DBpack", "", ResultKind::Number},  // 73
    {"DBprev", "", ResultKind::Number},  // 74
    {"DBrecall", "n", ResultKind::Number},  // 75
    {"DBreccount", "", ResultKind::Number},  // 76
    {"DBrecno", "", ResultKind::Number},  // 77
    {"DBreindex", "n", ResultKind::Number},  // 78
    {"DBreplace", "tv", ResultKind::Number},  // 79
    {"DBrnum", "t", ResultKind::Number},  // 80
    {"DBrseek", "nv", ResultKind::Number},  // 81
    {"DBrstr$", "t", ResultKind::Text},  // 82
    {"DBseek", "v", ResultKind::Number},  // 83
    {"DBseldbf", "n", ResultKind::Number},  // 84
    {"DBselndx", "n", ResultKind::Number},  // 85
    {"DBskip", "n", ResultKind::Number},  // 86
    {"DBstd", "tnn", ResultKind::Number},  // 87
    {"DBstruct", "xx11", ResultKind::Number},  // 88
    {"DBsum", "tnn", ResultKind::Number},  // 89
    {"DBtop", "", ResultKind::Number},  // 90
    {"DBusedbf", "t", ResultKind::Number},  // 91
    {"DBusendx", "t", ResultKind::Number},  // 92
    {"DBvar", "tnn", ResultKind::Number},  // 93
    {"DBzap", "", ResultKind::Number},  // 94
    {"DEG", "n", ResultKind::Number},  // 95
    {"DISPLAY", "t", ResultKind::Number},  // 96
    {"DIV", "nn", ResultKind::Number},  // 97
    {"DTdate", "nnn", ResultKind::Number},  // 98
    {"DTdate$", "n", ResultKind::Text},  // 99
    {"DTdatevalue", "t", ResultKind::Number},  // 100
    {"DTday$", "n", ResultKind::Text},  // 101
    {"DTdayno", "n", ResultKind::Number},  // 102
    {"DTdayofyear", "n", ResultKind::Number},  // 103
    {"DTformat", "ntt", ResultKind::Number},  // 104
    {"DThourno", "n", ResultKind::Number},  // 105
    {"DTminuteno", "n", ResultKind::Number},  // 106
    {"DTmonth$", "n", ResultKind::Text},  // 107
    {"DTmonthno", "n", ResultKind::Number},  // 108
    {"DTnow", "", ResultKind::Number},  // 109
    {"DTsecondno", "n", ResultKind::Number},  // 110
    {"DTsetdate", "n", ResultKind::Number},  // 111
    {"DTsettime", "n", ResultKind::Number},  // 112
    {"DTtime", "nnn", ResultKind::Number},  // 113
    {"DTtime$", "n", ResultKind::Text},  // 114
    {"DTtimevalue", "t", ResultKind::Number},  // 115
    {"DTyearno", "n", ResultKind::Number},  // 116
    {"EQV", "nn", ResultKind::Number},  // 117
    {"ERclear", "", ResultKind::Number},  // 118
    {"ERmsg$", "", ResultKind::Text},  // 119
    {"ERnum", "", ResultKind::Number},  // 120
    {"ERok", "", ResultKind::Number},  // 121
    {"ERwatch", "n", ResultKind::Number},  // 122
    {"ESCWATCH", "n", ResultKind::Number},  // 123
    {"EXACT", "n", ResultKind::Number},  // 124
    {"EXP", "n", ResultKind::Number},  // 125
    {"FALSE", "", ResultKind::Number},  // 126
    {"FILL", "nnnnt", ResultKind::Number},  // 127
    {"FIND", "tt", ResultKind::Number},  // 128
    {"FLOOR", "n", ResultKind::Number},  // 129
    {"FV", "nnn", ResultKind::Number},  // 130
    {"GOTOXY", "nn", ResultKind::Number},  // 131
    {"HELP", "n", ResultKind::Number},  // 132
    {"IIF", "nnn", ResultKind::Number},  // 133
    {"IIF$", "ntt", ResultKind::Text},  // 134
    {"IMP", "nn", ResultKind::Number},  // 135
    {"INIT", "", ResultKind::Number},  // 136
    {"INPUT", "nnnnn", ResultKind::Number},  // 137
    {"INPUT$", "nnnt", ResultKind::Text},  // 138
    {"INVERSE", "nnnn", ResultKind::Number},  // 139
    {"KBclear", "", ResultKind::Number},  // 140
    {"KBlast", "", ResultKind::Number},  // 141
    {"KBread", "", ResultKind::Number},  // 142
    {"KBready", "", ResultKind::Number},  // 143
    {"KBwait", "n", ResultKind::Number},  // 144
    {"LEFT$", "tn", ResultKind::Text},  // 145
    {"LENGTH", "t", ResultKind::Number},  // 146
    {"LOAD", "t", ResultKind::Number},  // 147
    {"LOADSCR", "tnn", ResultKind::Number},  // 148
    {"LOG", "n", ResultKind::Number},  // 149
    {"LOG10", "n", ResultKind::Number},  // 150
    {"LOWER$", "t", ResultKind::Text},  // 151
    {"MAX", "nn", ResultKind::Number},  // 152
    {"MID$", "tnn", ResultKind::Text},  // 153
    {"MIN", "nn", ResultKind::Number},  // 154
    {"MOD", "nn", ResultKind::Number},  // 155
    {"NOT", "n", ResultKind::Number},  // 156
    {"OR", "nn", ResultKind::Number},  // 157
    {"OScd", "t", ResultKind::Number},  // 158
    {"OScmd", "t", ResultKind::Number},  // 159
    {"OScopy", "tt", ResultKind::Number},  // 160
    {"OSdel", "t", ResultKind::Number},  // 161
    {"OSdir", "tnx111", ResultKind::Number},  // 162
    {"OSdrive", "t", ResultKind::Number},  // 163
    {"OSdriveok", "t", ResultKind::Number},  // 164
    {"OSexists", "t", ResultKind::Number},  // 165
    {"OSmd", "t", ResultKind::Number},  // 166
    {"OSnumber", "", ResultKind::Number},  // 167
    {"OSrd", "t", ResultKind::Number},  // 168
    {"OSren", "tt", ResultKind::Number},  // 169
    {"OSstat", "1", ResultKind::Number},  // 170
    {"OSwd$", "", ResultKind::Text},  // 171
    {"OUTPUT", "t", ResultKind::Number},  // 172
    {"PAINT", "nnnnnn", ResultKind::Number},  // 173
    {"PAUSE", "n", ResultKind::Number},  // 174
    {"PEEK", "nn", ResultKind::Number},  // 175
    {"PEEKW", "nn", ResultKind::Number},  // 176
    {"PI", "", ResultKind::Number},  // 177
    {"PMT", "nnn", ResultKind::Number},  // 178
    {"POKE", "nnn", ResultKind::Number},  // 179
    {"POKEW", "nnn", ResultKind::Number},  // 180
    {"POPSCR", "", ResultKind::Number},  // 181
    {"POW", "nn", ResultKind::Number},  // 182
    {"PUSHSCR", "", ResultKind::Number},  // 183
    {"PV", "nnn", ResultKind::Number},  // 184
    {"QUIT", "", ResultKind::Number},  // 185
    {"RAD", "n", ResultKind::Number},  // 186
    {"RAND", "", ResultKind::Number},  // 187
    {"RATE", "nnn", ResultKind::Number},  // 188
    {"REPEAT$", "tn", ResultKind::Text},  // 189
    {"REPLACE$", "tnnt", ResultKind::Text},  // 190
    {"RIGHT$", "tn", ResultKind::Text},  // 191
    {"ROUND", "nn", ResultKind::Number},  // 192
    {"SEED", "n", ResultKind::Number},  // 193
    {"SIN", "n", ResultKind::Number},  // 194
    {"SLN", "nnn", ResultKind::Number},  // 195
    {"SOUNDEX$", "t", ResultKind::Text},  // 196
    {"SQRT", "n", ResultKind::Number},  // 197
    {"STRING$", "nnn", ResultKind::Text},  // 198
    {"SUFFIX$", "n", ResultKind::Text},  // 199
    {"SYD", "nnnn", ResultKind::Number},  // 200
    {"TAN", "n", ResultKind::Number},  // 201
    {"TERM", "nnn", ResultKind::Number},  // 202
    {"TRIM$", "tn", ResultKind::Text},  // 203
    {"TRUE", "", ResultKind::Number},  // 204
    {"UPPER$", "t", ResultKind::Text},  // 205
    {"VALUE", "t", ResultKind::Number},  // 206
    {"VERSION", "", ResultKind::Number},  // 207
    {"XOR", "nn", ResultKind::Number},  // 208
}};

// ASCII-only upper-casing: the table order and every lookup ignore the case
// of letters a-z and compare all other bytes by their unsigned value.
constexpr unsigned char builtin_name_fold(char c) {
  // Plain char may be signed. Without this cast a byte from 128 up could turn negative and sort
  // before the letters instead of after them.
  auto u = static_cast<unsigned char>(c);
  // Lower-case letters lie 32 above their capitals: 'a' is 97 and becomes 65, 'A'. The subtraction
  // is done in int, hence the cast back. Digits and $ pass through unchanged, and no locale takes
  // part, so the order is the same on every machine and can be worked out while compiling.
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

// Three-way comparison: negative when a comes first, 0 when the names are equal but for letter
// case, positive when b comes first. Only the sign has a meaning, because the size depends on
// which bytes differ. The order check, find_builtin and BuiltinName all go through it, so a change
// here must keep them agreeing and the table in order.
constexpr int builtin_name_compare(std::string_view a, std::string_view b) {
  // Only the part both names have is compared byte by byte; the lengths settle the rest after the
  // loop. With an empty name n is 0 and the loop does not run.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Both operands widen to int before the subtraction, so the difference lies between -255 and
    // 255 and cannot wrap. For DBusedbf against DBusendx the first five letters give 0, then 'D' -
    // 'N' is 68 - 78 = -10, which puts DBusedbf first.
    int d = builtin_name_fold(a[i]) - builtin_name_fold(b[i]);
    if (d != 0) return d;
  }
  // Reached when one name begins with the other or both are equal: the shorter comes first, so
  // DTdate stands before DTdate$. The sizes are compared, not subtracted, because they are
  // unsigned and a negative difference would wrap to a huge number.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Runs while compiling, in every source that includes this header, so a row put in the wrong place
// stops the build. Out of order, the binary search could miss a name that is in the table.
static_assert(std::is_sorted(kBuiltinTable.begin(), kBuiltinTable.end(),
                             [](const BuiltinInfo& a, const BuiltinInfo& b) {
                               // The same comparison as in find_builtin, and the two must stay
                               // alike: the search is only right for the order that was checked.
                               // is_sorted passes the later entry first and fails when the answer
                               // is true. For ACOS after ABS it gets 'C' - 'B' = 1, which is not
                               // below 0, so the pair is in order.
                               return builtin_name_compare(a.name, b.name) < 0;
                             }),
              "find_builtin searches the table by halves: it must stay in name order");


// Never defined: calling it from BuiltinName stops the compilation.
void not_a_builtin_name();

// A built-in function named in the code: the name becomes its index while the
// code compiles, and a name not in the table does not compile.
struct BuiltinName {
  // Being consteval, it needs a name known at compile time, such as a literal, and leaves only the
  // finished index for run time. It is not explicit, so a function taking a BuiltinName can be
  // called with the bare literal.
  consteval BuiltinName(const char* name) : index(-1) {  // NOLINT: written as a plain name
    std::string_view n(name);
    // A plain walk over all entries, since find_builtin is defined in a source file and is not
    // constexpr, so it cannot run here. The cost falls on the compiler alone.
    for (std::size_t i = 0; i < kBuiltinTable.size(); ++i) {
      // Letter case is ignored here too: "dbusedbf" finds DBusedbf and gives 66, its token 91 less
      // 25. The table's names all differ even without regard to case, so at most one entry matches
      // and the loop need not stop early.
      if (builtin_name_compare(kBuiltinTable[i].name, n) == 0) index = static_cast<int>(i);
    }
    // Still -1 means that no entry matched. The call is to a function that is not constexpr, which
    // a constant evaluation may not make, so the compiler rejects the line that wrote the name. A
    // name that was found never reaches the call, so no definition is needed for linking.
    if (index < 0) not_a_builtin_name();
  }
  // From 0 to 183 once the constructor has run, and the same number find_builtin returns for that
  // name, so compiled-in names and names looked up at run time can be compared directly.
  int index;
};

}  // namespace zolt::format
