#include "database/key_expr.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "common/machine.hpp"

namespace zolt::db {
namespace {

// Two open data files: PEOPLE (slot 0) and STOCK (slot 1), each with one
// record in its buffer.
struct FakeFile {
  std::string name;
  std::vector<FieldDescriptor> fields;
  std::vector<std::uint8_t> record;
  std::uint32_t generation = 1;
};

FieldDescriptor field(std::string_view name, char type, int width, int decimals = 0) {
  FieldDescriptor f;
  std::memcpy(f.name.data(), name.data(), name.size());
  f.type = type;
  f.width = static_cast<std::uint16_t>(width);
  f.decimals = static_cast<std::uint16_t>(decimals);
  return f;
}

FakeFile make_file(std::string name, std::vector<FieldDescriptor> fields) {
  FakeFile f{std::move(name), std::move(fields), {}, 1};
  int offset = 1;
  for (FieldDescriptor& d : f.fields) {
    d.offset = static_cast<std::uint16_t>(offset);
    offset += d.width;
  }
  f.record.assign(static_cast<std::size_t>(offset), ' ');
  return f;
}

class FakeFiles : public KeyFiles {
 public:
  explicit FakeFiles(common::Messages& m) : messages_(m) {}
  common::Messages& messages() override { return messages_; }
  std::optional<std::pair<int, FieldDescriptor>> find_field(int file, std::string_view name) override {
    if (!files.count(file)) return std::nullopt;
    std::string want;
    for (char c : name) want += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto& fields = files[file].fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name_view() == want) return std::make_pair(static_cast<int>(i), fields[i]);
    }
    return std::nullopt;
  }
  int find_file(std::string_view completed) override {
    for (auto& [slot, f] : files) {
      if (f.name == completed) return slot;
    }
    return -1;
  }
  std::uint32_t generation(int file) override { return files.count(file) ? files[file].generation : 0; }
  std::span<const std::uint8_t> record_buffer(int file) override {
    if (!files.count(file)) return {};
    return files[file].record;
  }
  std::int32_t reccount(int file) override { return files.count(file) ? 42 : -1; }
  host::LocalTime now() override { return clock_time; }

  void set(int file, std::string_view field_name, std::string_view text) {
    FakeFile& f = files[file];
    for (const FieldDescriptor& d : f.fields) {
      if (d.name_view() == field_name) {
        std::memset(f.record.data() + d.offset, ' ', d.width);
        std::memcpy(f.record.data() + d.offset, text.data(), std::min<std::size_t>(text.size(), d.width));
      }
    }
  }

  std::map<int, FakeFile> files;
  host::LocalTime clock_time{1992, 12, 25, 13, 5, 9, 0};

 private:
  common::Messages& messages_;
};

class KeyExpr : public ::testing::Test {
 protected:
  KeyExpr() : m(common::Machine::headless("")), files(m->messages), keys(files) {
    m->messages.display = false;
    files.files[0] = make_file("PEOPLE.DBF", {field("NAME", 'C', 10), field("PRICE", 'N', 8, 2), field("BORN", 'D', 8),
                                              field("OK", 'L', 1), field("A", 'N', 4), field("B", 'N', 4),
                                              field("C", 'N', 4), field("MEMO", 'M', 10), field("WIDE", 'C', 600)});
    files.files[1] = make_file("STOCK.DBF", {field("PRICE", 'N', 6, 2), field("CODE", 'C', 3)});
    files.set(0, "NAME", "Smith");
    files.set(0, "PRICE", "   12.50");
    files.set(0, "BORN", "19600229");
    files.set(0, "OK", "Y");
    files.set(0, "A", "2");
    files.set(0, "B", "3");
    files.set(0, "C", "4");
    files.set(1, "PRICE", "  7.25");
    files.set(1, "CODE", "X1");
  }

  // Compiles for PEOPLE and runs on its record buffer (record number 7).
  std::optional<KeyValue> run(std::string_view text, CompareMode mode = CompareMode::Exact) {
    m->messages.clear();
    compiled = keys.expr_compile(text, 0);
    if (!compiled) return std::nullopt;
    KeyRecord rec{files.files[0].record, 7};
    return keys.expr_execute(compiled.get(), rec, mode);
  }
  double num(std::string_view text) {
    auto v = run(text);
    EXPECT_TRUE(v && v->type == 'N') << text << " " << m->messages.last_text;
    return v ? v->number() : NAN;
  }
  std::string str(std::string_view text, CompareMode mode = CompareMode::Exact) {
    auto v = run(text, mode);
    EXPECT_TRUE(v && (v->type == 'C' || v->type == 'D')) << text << " " << m->messages.last_text;
    return v ? std::string(v->text()) : "?";
  }
  int logic(std::string_view text, CompareMode mode = CompareMode::Exact) {
    auto v = run(text, mode);
    EXPECT_TRUE(v && v->type == 'L') << text << " " << m->messages.last_text;
    return v ? v->truth() : -1;
  }

  std::unique_ptr<common::Machine> m;
  FakeFiles files;
  KeyMachine keys;
  std::unique_ptr<KeyExpression> compiled;
};

TEST_F(KeyExpr, CompiledLayoutIsPrefixWithTheRightOperandFirst) {
  auto k = keys.expr_compile("A+B*C", 0);
  ASSERT_TRUE(k);
  // Header: the slot as a number constant, then the text with its NUL.
  ASSERT_GE(k->code.size(), 9u + 2 + 6);
  EXPECT_EQ(k->code[0], 3);
  double slot;
  std::memcpy(&slot, &k->code[1], 8);
  EXPECT_EQ(slot, 0.0);
  EXPECT_EQ(k->code[9], 2);
  EXPECT_EQ(k->code[10], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&k->code[11]), 6), std::string("A+B*C\0", 6));
  EXPECT_EQ(k->body, 17u);
  // + [* [C, B], A]: the field codes carry the numbers of their bindings.
  std::vector<std::uint8_t> body(k->code.begin() + 17, k->code.end());
  ASSERT_EQ(body.size(), 2u + 3 * 5);
  EXPECT_EQ(body[0], 4);
  EXPECT_EQ(body[1], 6);
  auto field_at = [&](std::size_t i) { return k->bindings.at(body[i + 1]).field.name_view(); };
  EXPECT_EQ(body[2], 81);
  EXPECT_EQ(field_at(2), "C");
  EXPECT_EQ(field_at(7), "B");
  EXPECT_EQ(field_at(12), "A");
  EXPECT_EQ(num("A+B*C"), 14.0);
}

TEST_F(KeyExpr, PrecedenceMatrixAgainstExplicitParentheses) {
  // Every pair of arithmetic operators: all associate to the left, and the
  // one of higher precedence binds first.
  struct Op {
    std::string_view text;
    int prec;
  };
  const Op ops[] = {{"+", 7}, {"-", 7}, {"*", 8}, {"/", 8}, {"^", 9}, {"**", 9}};
  for (const Op& a : ops) {
    for (const Op& b : ops) {
      std::string plain = "2" + std::string(a.text) + "3" + std::string(b.text) + "4";
      std::string grouped = a.prec >= b.prec ? "(2" + std::string(a.text) + "3)" + std::string(b.text) + "4"
                                             : "2" + std::string(a.text) + "(3" + std::string(b.text) + "4)";
      EXPECT_EQ(num(plain), num(grouped)) << plain << " vs " << grouped;
    }
  }
  EXPECT_EQ(num("2^3^2"), 64.0);
  EXPECT_EQ(num("2**3**2"), 64.0);
  // Comparisons bind tighter than .AND., which binds tighter than .OR.
  EXPECT_EQ(logic("1<2 .AND. 3>4 .OR. 5=5"), 1);
  EXPECT_EQ(logic("1<2 .AND. (3>4 .OR. 5=6)"), 0);
  EXPECT_EQ(logic(".T. .OR. .F. .AND. .F."), 1);  // T or (F and F)
  EXPECT_EQ(logic(".NOT. .F. .AND. .T."), 1);
  EXPECT_EQ(logic("1+1=2"), 1);
  EXPECT_EQ(logic("'A'+'B'='AB'"), 1);
}

TEST_F(KeyExpr, OperatorsOnTheirTypes) {
  EXPECT_EQ(num("1/0"), 0.0);
  EXPECT_EQ(num("7-2-1"), 4.0);
  EXPECT_EQ(num("-1.5+.5"), -1.0);
  EXPECT_EQ(str("'AB  ' - 'CD'"), "ABCD  ");
  EXPECT_EQ(str("'AB  ' + 'CD'"), "AB  CD");
  EXPECT_EQ(str("NAME+'|'"), "Smith     |");  // a C field keeps its blanks
  EXPECT_EQ(logic("'AB' = 'ABC'"), 1);
  EXPECT_EQ(logic("'ABC' = 'AB'"), 1);
  EXPECT_EQ(logic("'AB' < 'ABC'"), 0);
  EXPECT_EQ(logic("'' = 'X'"), 1);
  EXPECT_EQ(logic("'SMITH' = 'SMITHSON'"), 1);
  EXPECT_EQ(logic("'B' > 'A' .AND. 'B' >= 'B' .AND. 'A' <= 'A' .AND. 'A' <> 'B' .AND. 'A' # 'B'"), 1);
  EXPECT_EQ(logic("'BC' $ 'ABCD'"), 1);
  EXPECT_EQ(logic("'' $ 'X'"), 1);
  EXPECT_EQ(logic("'CB' $ 'ABCD'"), 0);
  EXPECT_EQ(logic("'ABCDE' $ 'ABCD'"), 0);
  EXPECT_EQ(logic("2 > 1 .AND. 1 >= 1 .AND. 1 <= 2 .AND. 1 < 2 .AND. 1 <> 2 .AND. 3 = 3"), 1);
  EXPECT_EQ(logic("BORN = DATE()"), 0);
  EXPECT_EQ(logic("BORN < DATE()"), 1);  // YYYYMMDD texts compare as dates
  EXPECT_EQ(logic("OK .AND. .t."), 1);   // keywords in any case
  EXPECT_EQ(logic(".NOT. .NOT. .TRUE."), 1);
  EXPECT_EQ(logic("1=1.AND.2=2"), 1);  // the point of "1." belongs to .AND.
  EXPECT_EQ(num("3.5*2"), 7.0);
  EXPECT_EQ(num("PRICE*2"), 25.0);
  EXPECT_EQ(num("0.1E2"), 10.0);
}

TEST_F(KeyExpr, ComparisonModeGovernsTexts) {
  EXPECT_EQ(logic("'smith' = 'SMITH'"), 0);
  EXPECT_EQ(logic("'smith' = 'SMITH'", CompareMode::IgnoreCase), 1);
  // The first character of $ always matches exactly, the rest in the mode.
  EXPECT_EQ(logic("'Mi' $ 'SMITH'", CompareMode::IgnoreCase), 1);
  EXPECT_EQ(logic("'Mi' $ 'SMITH'"), 0);
  EXPECT_EQ(logic("'mi' $ 'SMITH'", CompareMode::IgnoreCase), 0);
  // A small letter folds to its capital, below the underscore.
  EXPECT_EQ(logic("'a' < '_'", CompareMode::IgnoreCase), 1);
  EXPECT_EQ(logic("'a' < '_'"), 0);
}

TEST_F(KeyExpr, EveryFunctionWithItsResultType) {
  struct Case {
    std::string_view text;
    char type;
    std::string_view result;  // text of C and D results
    double number = 0;        // N results
  };
  const Case cases[] = {
      {"DATE()", 'D', "19921225"},
      {"TIME()", 'C', "13:05:09"},
      {"DTOC(BORN)", 'C', "19600229"},
      {"DTOS(BORN)", 'C', "19600229"},
      {"CTOD('19920101')", 'D', "19920101"},
      {"CTOD('1992')", 'D', "1992    "},  // padded with blanks
      {"CTOD('1992010199')", 'D', "19920101"},
      {"RECNO()", 'N', "", 7},
      {"RECCOUNT()", 'N', "", 42},
      {"STR(3.14159)", 'C', "      3.14"},
      {"STR(3, 5)", 'C', " 3.00"},
      {"STR(-2.5, 6, 0)", 'C', "    -2"},  // ties to even
      {"STR(12.345, 8, 1)", 'C', "    12.3"},
      {"STR(5.9, 4.9, 1.9)", 'C', " 5.9"},  // counts cut toward zero
      {"VAL('  12.5xyz')", 'N', "", 12.5},
      {"VAL('abc')", 'N', "", 0},
      {"VAL(SUBSTR('123456', 2, 2))", 'N', "", 23},  // only the argument's characters
      {"SUBSTR('ABC', 5, 2)", 'C', "C"},
      {"SUBSTR('ABC', 0, 2)", 'C', "AB"},
      {"SUBSTR('ABCDEF', 2, 3)", 'C', "BCD"},
      {"SUBSTR('ABC', 2, 99)", 'C', "BC"},
      {"SUBSTR('ABC', 2, -1)", 'C', ""},
      {"SUBSTR('', 1, 1)", 'C', ""},
      {"IIF(OK, 'yes', 'no')", 'C', "yes"},
      {"IIF(.F., 1, 2)", 'N', "", 2},
      {"IIF(.T., BORN, DATE())", 'D', "19600229"},
      {"UPPER('aBc1z')", 'C', "ABC1Z"},
      {"UPPER(NAME)", 'C', "SMITH     "},
      {"SOUNDEX('Robert')", 'C', "R163"},
      {"SOUNDEX('Tymczak')", 'C', "T522"},
      {"SOUNDEX('')", 'C', "0000"},  // always four characters in a key
      {"SOUNDEX(\"O'Hara\")", 'C', "O000"},
      {"upper(substr(name,1,3))", 'C', "SMI"},
      {"STR(1,2,0,4,5)", 'C', " 1"},  // surplus arguments are ignored
  };
  for (const Case& c : cases) {
    auto v = run(c.text);
    ASSERT_TRUE(v) << c.text << ": " << m->messages.last_text;
    EXPECT_EQ(v->type, c.type) << c.text;
    EXPECT_EQ(keys.expr_result_type(), c.type) << c.text;
    if (c.type == 'N') {
      EXPECT_EQ(v->number(), c.number) << c.text;
    } else {
      EXPECT_EQ(v->text(), c.result) << c.text;
    }
  }
  EXPECT_EQ(logic("DELETED()"), 0);
  files.files[0].record[0] = '*';
  EXPECT_EQ(logic("DELETED()"), 1);
}

TEST_F(KeyExpr, FieldsOfEveryType) {
  EXPECT_EQ(str("NAME"), "Smith     ");
  EXPECT_EQ(num("PRICE"), 12.5);
  EXPECT_EQ(str("BORN"), "19600229");
  EXPECT_EQ(logic("OK"), 1);
  files.set(0, "OK", "n");
  EXPECT_EQ(logic("OK"), 0);
  EXPECT_FALSE(run("MEMO"));  // no expression reads a memo field
  EXPECT_EQ(m->messages.last_number, 731);
}

TEST_F(KeyExpr, CompileErrorsAndTheirMessages) {
  struct Case {
    std::string_view text;
    int number;
  };
  const Case cases[] = {
      {"NOSUCH->PRICE", 721},
      {"STR(1 2)", 730},
      {"UPPER(NAME", 728},
      {"STR(1,", 731},  // the missing argument is a missing value
      {"(1+2", 728},
      {"FOO(1)", 729},
      {"1 ? 2", 730},
      {"1 .NOT. 2", 730},
      {"NOSUCHFIELD", 731},
      {"NAMEISLONGER", 731},  // a name of 11 or more characters is no field
      {"'abc", 732},
      {"\"abc'", 732},
      {"", 731},
      {"1+", 731},
      {"-NAME", 731},
      {"STOCK->NOSUCH", 731},
  };
  for (const Case& c : cases) {
    m->messages.clear();
    EXPECT_FALSE(keys.expr_compile(c.text, 0)) << c.text;
    EXPECT_EQ(m->messages.last_number, c.number) << c.text;
    EXPECT_NE(m->messages.last_text.find(std::string(c.text)), std::string::npos) << m->messages.last_text;
  }
  // Text behind a ")" or "," at the outermost level is ignored.
  EXPECT_EQ(num("1+2) garbage"), 3.0);
  EXPECT_EQ(num("4, more"), 4.0);
}

TEST_F(KeyExpr, OverflowLimits) {
  // The expression text: at most 254 characters.
  std::string ok = "'" + std::string(252, 'x') + "'";
  EXPECT_TRUE(keys.expr_compile(ok, 0));
  m->messages.clear();
  EXPECT_FALSE(keys.expr_compile(ok + " ", 0));
  EXPECT_EQ(m->messages.last_number, 726);
  // Text constants stop at 255 characters (the longer text is never stored).
  std::string t256 = "'" + std::string(256, 'x') + "'";
  m->messages.clear();
  EXPECT_FALSE(keys.expr_compile(t256, 0));
  EXPECT_EQ(m->messages.last_number, 726);
  // The operator stack: 64 entries.
  std::string deep(70, '(');
  deep += "1";
  deep += std::string(70, ')');
  m->messages.clear();
  EXPECT_FALSE(keys.expr_compile(deep, 0));
  EXPECT_EQ(m->messages.last_number, 726);
  std::string fits(60, '(');
  fits += "1" + std::string(60, ')');
  EXPECT_EQ(num(fits), 1.0);
  // A long run of .NOT. is no deeper than one value.
  std::string nots;
  for (int i = 0; i < 40; ++i) nots += ".NOT.";
  EXPECT_EQ(logic(nots + ".T."), 1);
  // The code space: 936 bytes, 9 for each number.
  std::string sum = "1";
  for (int i = 0; i < 120; ++i) sum += "+1";
  m->messages.clear();
  EXPECT_FALSE(keys.expr_compile(sum, 0));
  EXPECT_EQ(m->messages.last_number, 726);
  // The work buffer: 1000 bytes for the value and its parts.
  EXPECT_EQ(str("WIDE").size(), 600u);
  EXPECT_FALSE(run("WIDE+WIDE"));
  EXPECT_EQ(m->messages.last_number, 726);
}

TEST_F(KeyExpr, WrongTypesAtExecution) {
  const std::string_view cases[] = {
      "5 $ '5'", "'A' + 1", "'A' * 'B'", "BORN + 1", "1 .AND. .T.", ".NOT. 1", ".T. = .T.", "1 = '1'",
      "SUBSTR('ABC', 1)", "IIF(.T., 1)", "IIF(.T., 1, 'x')", "IIF(1, 1, 2)", "DTOC()", "DTOC('19920101')",
      "CTOD(1)", "STR('1')", "STR(1, 'x')", "VAL(1)", "UPPER(1)", "SOUNDEX(BORN)", "BORN $ BORN",
  };
  for (std::string_view text : cases) {
    EXPECT_FALSE(run(text)) << text;
    EXPECT_EQ(m->messages.last_number, 727) << text;
    EXPECT_EQ(m->messages.last_text, "Error: Parameter or operator has the wrong type Expression: " + std::string(text));
  }
  EXPECT_FALSE(keys.expr_execute(nullptr, {}, CompareMode::Exact));
  EXPECT_EQ(m->messages.last_number, 722);
}

TEST_F(KeyExpr, AliasesReachAnotherFileWhileItStaysOpen) {
  EXPECT_EQ(num("STOCK->PRICE*2"), 14.5);
  EXPECT_EQ(num("STOCK -> PRICE"), 7.25);  // blanks around the arrow
  EXPECT_EQ(str("stock->code"), "X1 ");
  EXPECT_EQ(num("PRICE"), 12.5);  // unaliased: the own file
  // An alias naming the expression's own file reads the record given.
  EXPECT_EQ(num("PEOPLE->PRICE"), 12.5);
  // The slot is given to another file: the binding is stale.
  compiled = keys.expr_compile("STOCK->PRICE", 0);
  ASSERT_TRUE(compiled);
  files.files[1].generation = 2;
  m->messages.clear();
  EXPECT_FALSE(keys.expr_execute(compiled.get(), {files.files[0].record, 1}, CompareMode::Exact));
  EXPECT_EQ(m->messages.last_number, 721);
}

}  // namespace
}  // namespace zolt::db
