// The loaded application (the Listing): rules with their lines, found by
// name through case-insensitive ordered indexes, the variable table by slot,
// and the screen file's directory. The listing file it comes from is read
// through format/listing_format.hpp, where its layout is. Loading checks
// every rule body and indexes every name; a rule of the file is made when it
// is first asked for, and its lines are decoded when they are.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/screen_file.hpp"
#include "format/listing_format.hpp"

namespace zolt::common {

class Listing;
class Messages;
struct Rule;

// Case-insensitive order of names: a-z as A-Z, other bytes unsigned.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
int compare_names(std::string_view a, std::string_view b);
// The name with a-z folded to A-Z: indexes keep these as their keys, so the
// case-insensitive order is a plain byte order.
std::string fold_name(std::string_view name);

inline constexpr std::string_view kEntryRuleName = "Main Program";

// Rule flags (high byte of the attributes word).
inline constexpr std::uint8_t kFlagKnownTrue = 0x02, kFlagKnownFalse = 0x04, kFlagRemember = 0x08;

struct RuleLine {
  std::uint16_t type = 0;  // bits 0-4 kind, 5-9 subtype, 13-15 block class
  Rule* rule = nullptr;    // the rule the line belongs to
  // Kinds 2-6 and 8-31: the L operand bytes (kind 6: an expression).
  const std::uint8_t* operand = nullptr;
  std::uint16_t operand_length = 0;
  // Set by the code form that runs the line: 1 + where it keeps the line's
  // code decoded for running; 0 for none yet.
  mutable std::uint32_t prepared = 0;
  // Kind 1: the screen shown. Kind 7: the rule called and its name.
  const format::ScreenEntry* screen = nullptr;
  Rule* callee = nullptr;

  format::LineKind kind() const { return format::line_kind(type); }
  int subtype() const { return (type >> 5) & 0x1F; }
  // The subtype read as the form of an expression line or a call line, or
  // as the mode of a screen line (format/listing_format.hpp); a subtype
  // without a name keeps its value.
  format::ExpressionForm expression_form() const { return static_cast<format::ExpressionForm>(subtype()); }
  format::CallForm call_form() const { return static_cast<format::CallForm>(subtype()); }
  format::ScreenMode screen_mode() const { return static_cast<format::ScreenMode>(subtype()); }
  int block_class() const { return type >> 13; }
  bool has_operand() const { return kind() != format::LineKind::Blank; }
};

struct Rule {
  // The spelling the rule was last added under; the text lives in the
  // listing (its file's names block, or the listing's own copy).
  std::string_view name;
  std::uint16_t number = 0;
  std::uint16_t attributes = 0;
  bool erased = false;

  // The lines in file order, then the blank line the loader appends. A rule
  // read from a listing file decodes its lines into the listing's line store
  // the first time they are asked for; the loader has checked them then.
  std::span<RuleLine> lines() const {
    if (body_ != nullptr) [[unlikely]] decode_lines();
    return {lines_, line_count_};
  }
  // The lines of a rule one of whose lines is at hand: decoded already.
  std::span<RuleLine> decoded_lines() const { return {lines_, line_count_}; }
  // Lines kept elsewhere (a compiled program's): they are the rule's lines.
  void set_lines(std::span<RuleLine> lines) {
    body_ = nullptr;
    lines_ = lines.data();
    line_count_ = lines.size();
  }

  std::uint8_t flags() const { return static_cast<std::uint8_t>(attributes >> 8); }
  void set_flags(std::uint8_t f) { attributes = static_cast<std::uint16_t>((attributes & 0xFF) | (f << 8)); }
  // The first line with an operand; none for a rule without lines.
  const RuleLine* first_line() const;
  // The remembered result: 1 true, 0 false, -1 none.
  int remembered() const;
  void remember(bool result);
  void forget() { set_flags(flags() & static_cast<std::uint8_t>(~(kFlagKnownTrue | kFlagKnownFalse))); }

 private:
  friend class Listing;
  friend class ListingLoader;
  void decode_lines() const;
  // first_line() of a rule whose lines are still to decode.
  [[gnu::cold, gnu::noinline]] const RuleLine* first_line_decoded() const;

  mutable RuleLine* lines_ = nullptr;
  mutable std::size_t line_count_ = 0;
  // Lines still to decode: the rule's body in its listing's bytes, or the
  // listing's mark for a rule that gets the blank line alone.
  mutable const std::uint8_t* body_ = nullptr;
  Listing* owner_ = nullptr;
};

// A variable of the listing and, during a run, its value storage.
struct Variable {
  std::uint8_t kind = 0;  // 1 text, 2 number; bit 7 array
  std::array<std::uint16_t, 3> dim{};
  std::uint16_t carried = 0;  // offset 7 of the record, kept as read
  std::uint16_t slot = 0;
  std::string name;

  double* numbers = nullptr;   // kind 2: one value; 0x82: one per element
  char* text = nullptr;        // kind 1: 81 bytes
  char** elements = nullptr;   // kind 0x81: one 81-byte text per element, made on first use

  bool is_array() const { return (kind & 0x80) != 0; }
  bool is_text() const { return (kind & 0x7F) == 1; }
  bool is_number() const { return (kind & 0x7F) == 2; }
  // Number of non-zero dimension fields.
  int dimension_count() const;
  // Product of the non-zero dimensions (1 for a plain variable).
  std::uint32_t element_count() const;
};

inline constexpr std::size_t kTextCapacity = 80;  // characters a variable holds

// The listing's rules by store index, in the order they were added. A rule
// never moves: the rules live in chunks of kChunk, and a chunk's room is
// only written as its rules are added, so a rule costs memory once it exists.
class RuleStore {
 public:
  RuleStore() = default;
  RuleStore(const RuleStore&) = delete;
  RuleStore& operator=(const RuleStore&) = delete;
  ~RuleStore() { clear(); }

  std::size_t size() const { return size_; }
  Rule& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  Rule& emplace_back();
  void clear();

 private:
  static constexpr std::size_t kChunk = 256;
  std::vector<Rule*> chunks_;
  std::size_t size_ = 0;
};

class Listing {
 public:
  Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  Rule* find_rule(std::string_view name);
  // The rule named `name` (case-insensitively), added when there is none;
  // either way it takes this spelling.
  Rule& find_or_add_rule(std::string_view name);
  // Room in the name index for `count` rules in all, so adding them does
  // not grow it again.
  void reserve_rules(std::size_t count);
  Rule& entry_rule() { return *entry_; }
  // Every rule, in case-insensitive name order (the compiler's numbering).
  std::vector<Rule*> rules_in_order() const;
  std::size_t rule_count() const { return rule_store_.size() + unmade_; }
  // The expression lines of the loaded rules and the bytes of their code:
  // the most that running every rule can prepare.
  std::size_t expression_lines() const { return expression_lines_; }
  std::size_t expression_bytes() const { return expression_bytes_; }

  Variable* variable_by_slot(std::uint32_t slot) {
    return slot < variables_.size() ? &variables_[slot] : nullptr;
  }
  Variable* find_variable(std::string_view name);
  std::vector<Variable>& variables() { return variables_; }
  const std::vector<Variable>& variables() const { return variables_; }
  const std::map<std::string, std::uint16_t>& variable_index() const { return variable_index_; }

  ScreenFile& screens() { return screens_; }

  // Fields carried for the compiler and tools.
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> string_section;
  std::uint16_t string_count = 0;
  std::string path;  // the application's file name (the listing's host path)

  // Empties everything and inserts "Main Program" again.
  void reset();

 private:
  friend class ListingLoader;
  friend struct Rule;
  // Empties the rules, lines, variables and file bytes; the screens and
  // the path stay.
  void clear_rules_and_variables();
  // The store index of the rule named `name`, added under that spelling
  // (whose text must outlive the rule) when there is none.
  std::uint32_t add_rule(std::string_view name);
  void decode_lines(Rule& rule);
  // A rule of the loaded file is made (put in the store) when something
  // first asks for it; until then the loader's record stands for it.
  struct FileRule {
    std::size_t name_at = 0;  // its spelling, in the file's bytes
    std::uint32_t name_size = 0;
    std::uint16_t number = 0, attributes = 0;
    std::size_t body_at = 0;  // 1 + where its last body read starts; 0 for none
  };
  // In the index and in by_number_: a file rule not made yet, by its number.
  static constexpr std::uint32_t kFileRule = 0x80000000u;
  std::string_view file_rule_name(const FileRule& f) const {
    return {reinterpret_cast<const char*>(file_bytes_.get()) + f.name_at, f.name_size};
  }
  std::string_view slot_name(std::uint32_t slot) const {
    return (slot & kFileRule) != 0 ? file_rule_name(file_rules_[slot & ~kFileRule]) : rule_store_[slot - 1].name;
  }
  // The store index of file rule `n` (the number that stands for its name),
  // made now if need be.
  std::uint32_t make_file_rule(std::uint32_t n);
  // The rule of file rule number `i`.
  Rule& rule_of_number(std::uint32_t i);
  RuleLine* new_line(const RuleLine& line);
  // The index slot of the rule named `name` (case-insensitively), or the
  // empty slot where it belongs: 1 + the rule's store index, kFileRule | its
  // number for a file rule not made yet, 0 for empty.
  std::uint32_t& rule_slot(std::string_view name);
  void grow_rule_index(std::size_t slots);
  RuleStore rule_store_;
  // Open addressing by the hash of the folded name: a power-of-two number
  // of slots, at most half of them taken.
  std::vector<std::uint32_t> rule_index_;
  std::deque<std::string> own_names_;  // names added from outside the file
  // Room for every line the loaded rules can decode, made once per load:
  // lines never move.
  std::vector<RuleLine> line_store_;
  Rule* entry_ = nullptr;
  std::vector<Variable> variables_;
  std::map<std::string, std::uint16_t> variable_index_;
  // The listing file's bytes: names and operands point into them.
  std::unique_ptr<std::uint8_t[]> file_bytes_;
  std::size_t file_size_ = 0;
  std::vector<FileRule> file_rules_;  // by number; only the first of a name's numbers counts
  // By file rule number: the store index of its rule once made, else
  // kFileRule | the number that stands for its name.
  std::vector<std::uint32_t> by_number_;
  std::size_t unmade_ = 0;  // file rules not made yet
  std::size_t expression_lines_ = 0, expression_bytes_ = 0;
  ScreenFile screens_;
};

enum class LoadResult { Ok, CannotOpen, WrongFormat, ScreenFileFailed };

// load_listing: reads the listing at `host_path` (extension already forced)
// and the screen file beside it (at `screen_host_path` when given: the host
// path of the screen file's DOS name, resolved in its drive) into `listing`, reporting failures as
// numbered messages (176, 188, 197, 201, 203). Damaged files never crash the
// loader: out-of-range slots, rule and screen numbers, sizes beyond the file
// and arrays of more than 65,536 elements are refused with 201.
LoadResult load_listing(Listing& listing, const std::string& host_path, Messages& messages,
                        const std::string& screen_host_path = {});
// The same from bytes in memory; screens are not read.
LoadResult load_listing_bytes(Listing& listing, const std::uint8_t* data, std::size_t size, Messages& messages);

}  // namespace zolt::common
