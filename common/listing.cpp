#include "common/listing.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "format/byte_reader.hpp"
#include "common/messages.hpp"
#include "format/listing_format.hpp"
#include "host/file_system.hpp"

namespace zolt::common {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

constexpr std::uint32_t kMaxElements = 65536;

// Up to eight bytes of a name from `p` (fewer at its end, the rest zero),
// with a-z folded to A-Z in all of them at once.
std::uint64_t folded_word(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n < 8 ? n : 8);
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  const std::uint64_t low7 = w & ~highs;
  const std::uint64_t from_a = low7 + ones * (0x80 - 'a');      // high bit: at least 'a'
  const std::uint64_t past_z = low7 + ones * (0x80 - 'z' - 1);  // high bit: beyond 'z'
  const std::uint64_t lower = from_a & ~past_z & ~w & highs;
  return w - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

std::size_t name_hash(std::string_view name) {
  std::uint64_t h = name.size();
  for (std::size_t at = 0; at < name.size(); at += 8) {
    h = (h ^ folded_word(name.data() + at, name.size() - at)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  h *= 0xFF51AFD7ED558CCDull;
  return static_cast<std::size_t>(h ^ (h >> 33));
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); at += 8) {
    if (folded_word(a.data() + at, a.size() - at) != folded_word(b.data() + at, b.size() - at)) return false;
  }
  return true;
}

}  // namespace

int compare_names(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string fold_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool NameLess::operator()(std::string_view a, std::string_view b) const { return compare_names(a, b) < 0; }

const RuleLine* Rule::first_line() const {
  for (const RuleLine& l : lines) {
    if (l.has_operand()) return &l;
  }
  return nullptr;
}

int Rule::remembered() const {
  std::uint8_t bits = flags() & (kFlagKnownTrue | kFlagKnownFalse);
  if (bits == kFlagKnownTrue) return 1;
  if (bits == kFlagKnownFalse) return 0;
  return -1;
}

void Rule::remember(bool result) {
  std::uint8_t f = flags() & static_cast<std::uint8_t>(~(kFlagKnownTrue | kFlagKnownFalse));
  set_flags(f | (result ? kFlagKnownTrue : kFlagKnownFalse));
}

int Variable::dimension_count() const {
  return (dim[0] != 0) + (dim[1] != 0) + (dim[2] != 0);
}

std::uint32_t Variable::element_count() const {
  std::uint32_t n = 1;
  for (std::uint16_t d : dim) {
    if (d != 0) n *= d;
  }
  return n;
}

Listing::Listing() { reset(); }

void Listing::reset() {
  rule_index_.assign(16, nullptr);
  rule_store_.clear();
  line_store_.clear();
  variables_.clear();
  variable_index_.clear();
  file_bytes_.clear();
  string_section.clear();
  string_count = 0;
  reserved = 0;
  screens_.close();
  entry_ = &find_or_add_rule(kEntryRuleName);
}

Rule*& Listing::rule_slot(std::string_view name) {
  const std::size_t mask = rule_index_.size() - 1;
  for (std::size_t at = name_hash(name) & mask;; at = (at + 1) & mask) {
    Rule*& slot = rule_index_[at];
    if (slot == nullptr || same_name(slot->name, name)) return slot;
  }
}

void Listing::grow_rule_index(std::size_t slots) {
  rule_index_.assign(slots, nullptr);
  for (Rule& rule : rule_store_) rule_slot(rule.name) = &rule;
}

void Listing::reserve_rules(std::size_t count) {
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > rule_index_.size()) grow_rule_index(slots);
}

Rule* Listing::find_rule(std::string_view name) {
  Rule* rule = rule_slot(name);
  return rule == nullptr || rule->erased ? nullptr : rule;
}

Rule& Listing::find_or_add_rule(std::string_view name) {
  Rule*& slot = rule_slot(name);
  Rule* rule = slot;
  if (rule == nullptr) {
    rule = slot = &rule_store_.emplace_back();
    if (2 * rule_store_.size() > rule_index_.size()) {
      rule->name.assign(name);  // the new index finds it by its name
      grow_rule_index(2 * rule_index_.size());
    }
  }
  rule->erased = false;
  rule->name.assign(name);
  return *rule;
}

std::vector<Rule*> Listing::rules_in_order() const {
  std::vector<Rule*> out;
  out.reserve(rule_store_.size());
  for (const Rule& rule : rule_store_) out.push_back(const_cast<Rule*>(&rule));
  std::sort(out.begin(), out.end(), [](const Rule* a, const Rule* b) { return compare_names(a->name, b->name) < 0; });
  return out;
}

RuleLine* Listing::new_line(const RuleLine& line) {
  assert(line_store_.size() < line_store_.capacity());
  line_store_.push_back(line);
  return &line_store_.back();
}

Variable* Listing::find_variable(std::string_view name) {
  auto it = variable_index_.find(fold_name(name));
  return it == variable_index_.end() ? nullptr : variable_by_slot(it->second);
}

// Reads the listing's sections into a Listing. Refuses what would make
// later code index outside its tables: slots and rule numbers out of range,
// duplicate slots, too few names, arrays over 65,536 elements, sections
// larger than the file.
class ListingLoader {
 public:
  ListingLoader(Listing& l, Messages& m) : l_(l), msgs_(m) {}

  LoadResult run(std::vector<std::uint8_t> bytes) {
    l_.file_bytes_ = std::move(bytes);
    l_.line_store_.clear();
    format::ByteReader r(l_.file_bytes_.data(), l_.file_bytes_.size());
    if (read_listing_signature(r) != format::kListingVersion) return wrong_format();
    l_.reserved = r.u16();
    format::CountedSection strings;
    const bool strings_read = read_counted_section(r, strings);
    l_.string_section.assign(strings.bytes.begin(), strings.bytes.end());
    l_.string_count = strings.count;
    if (!strings_read || !read_variables(r) || !read_rules(r)) return wrong_format();
    l_.line_store_.reserve(l_.rule_store_.size());  // no rule section: room for the entry rule
    for (Rule& rule : l_.rule_store_) {
      if (rule.lines.empty()) rule.lines = std::span<RuleLine>(l_.new_line(RuleLine{0, &rule}), 1);
    }
    return LoadResult::Ok;
  }

 private:
  LoadResult wrong_format() {
    msgs_.raise_system_message(201);
    std::string path = std::move(l_.path);
    l_.reset();
    l_.path = std::move(path);
    return LoadResult::WrongFormat;
  }

  bool read_variables(format::ByteReader& r) {
    format::CountedSection section;
    if (!read_counted_section(r, section)) return false;
    const std::uint16_t count = section.count;
    if (section.bytes.empty() || count == 0) return true;
    std::vector<std::string_view> names = format::split_names(section.bytes);
    if (names.size() < count) return false;
    l_.variables_.resize(count);
    std::vector<bool> taken(count, false);
    for (std::uint16_t i = 0; i < count; ++i) {
      format::VariableRecord record;
      const bool read = read_variable_record(r, record);
      Variable v;
      v.kind = record.kind;
      v.dim = record.dim;
      v.carried = record.carried;
      v.slot = record.slot_word & 0x7FFF;
      if (!read || v.slot >= count || taken[v.slot]) return false;
      if (v.dim[0] != 0) v.kind |= 0x80;
      if (std::uint64_t{v.dim[0] ? v.dim[0] : 1u} * (v.dim[1] ? v.dim[1] : 1u) * (v.dim[2] ? v.dim[2] : 1u) >
          kMaxElements) {
        return false;
      }
      taken[v.slot] = true;
      v.name.assign(names[i]);
      l_.variable_index_[fold_name(v.name)] = v.slot;
      l_.variables_[v.slot] = std::move(v);
    }
    return true;
  }

  bool read_rules(format::ByteReader& r) {
    format::CountedSection section;
    if (!read_counted_section(r, section)) return false;
    const std::uint16_t count = section.count;
    std::vector<std::string_view> names = format::split_names(section.bytes);
    if (names.size() < count) return false;
    // Every line takes at least its 2-byte type word and every rule gets one
    // more blank line (the entry rule too): the store never grows past this,
    // so lines never move.
    l_.line_store_.reserve(r.remaining() / 2 + count + 2);
    std::vector<Rule*> by_number(count);
    l_.reserve_rules(l_.rule_store_.size() + count);
    for (std::uint16_t i = 0; i < count; ++i) {
      Rule& rule = l_.find_or_add_rule(names[i]);
      rule.number = i;
      by_number[i] = &rule;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      if (r.at_end()) break;  // the file ended after a body: later rules keep no lines
      if (!read_body(r, *by_number[i], by_number)) return false;
      if (!r.ok()) break;  // truncated inside a body: keep what was read
    }
    return true;
  }

  bool read_body(format::ByteReader& r, Rule& rule, const std::vector<Rule*>& by_number) {
    format::RuleHead head;
    read_rule_head(r, head);  // a head cut short gives a rule without lines
    rule.number = head.number;
    rule.attributes = head.attributes;
    RuleLine* first = l_.line_store_.data() + l_.line_store_.size();
    int counter = 1;
    format::LineRecord record;
    for (std::uint16_t i = 0; i < head.line_count && r.ok(); ++i) {
      if (!read_line_record(r, record)) break;  // truncated: keep the lines before
      RuleLine line;
      line.rule = &rule;
      line.type = record.type;
      const format::LineKind kind = line.kind();
      if (kind == format::LineKind::Screen) {
        line.screen = &l_.screens_.by_number(record.ref);
      } else if (kind == format::LineKind::Call) {
        if (record.ref >= by_number.size()) return false;
        line.callee = by_number[record.ref];
      } else if (kind != format::LineKind::Blank) {
        line.operand = record.operand.data();
        line.operand_length = static_cast<std::uint16_t>(record.operand.size());
      }
      if (line.has_operand()) {
        line.type = static_cast<std::uint16_t>((line.type & 0x1FFF) | (counter << 13));
        counter = 2;
      } else if (counter != 1) {
        counter = 3;
      }
      l_.new_line(line);
    }
    l_.new_line(RuleLine{0, &rule});  // every real line has a successor
    rule.lines = std::span<RuleLine>(first, static_cast<std::size_t>(l_.line_store_.data() + l_.line_store_.size() - first));
    return true;
  }

  Listing& l_;
  Messages& msgs_;
};

LoadResult load_listing_bytes(Listing& listing, const std::uint8_t* data, std::size_t size, Messages& messages) {
  return ListingLoader(listing, messages).run(std::vector<std::uint8_t>(data, data + size));
}

LoadResult load_listing(Listing& listing, const std::string& host_path, Messages& messages,
                        const std::string& screen_host_path) {
  switch (listing.screens().open(screen_host_path.empty() ? host_path : screen_host_path, messages)) {
    case ScreenFileStatus::OutOfMemory:
      messages.raise_system_message(188);
      return LoadResult::ScreenFileFailed;
    case ScreenFileStatus::Corrupt:
      messages.raise_system_message(197);
      return LoadResult::ScreenFileFailed;
    case ScreenFileStatus::Ok:
      break;
  }
  auto bytes = host::read_whole_file(host_path);
  if (!bytes) {
    messages.raise_system_message(176);
    return LoadResult::CannotOpen;
  }
  return ListingLoader(listing, messages).run(std::move(*bytes));
}

}  // namespace zolt::common
