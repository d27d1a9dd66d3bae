#include "common/listing.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <type_traits>

#include "format/byte_reader.hpp"
#include "common/messages.hpp"
#include "format/listing_format.hpp"
#include "host/file_system.hpp"

namespace zolt::common {
namespace {

// Only a-z is folded; bytes from 128 up stay as they are, whatever the locale.
unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

constexpr std::uint32_t kMaxElements = 65536;

// Eight bytes with a-z folded to A-Z in all of them at once.
std::uint64_t folded(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  const std::uint64_t low7 = w & ~highs;
  const std::uint64_t from_a = low7 + ones * (0x80 - 'a');      // high bit: at least 'a'
  const std::uint64_t past_z = low7 + ones * (0x80 - 'z' - 1);  // high bit: beyond 'z'
  const std::uint64_t lower = from_a & ~past_z & ~w & highs;
  return w - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// A name is taken as words: the whole words from its front but the last,
// then its last eight bytes (overlapping the word before) or, when it is
// shorter than a word, its bytes packed into one. Two names of one length
// are equal but for case exactly when their folded words are.
std::uint64_t last_word(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  if (n >= 8) return word_at(p + n - 8);
  std::uint32_t lo = 0, hi = 0;
  if (n >= 4) {
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
  } else if (n > 0) {
    lo = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[n / 2]) << 8) |
         (static_cast<unsigned char>(p[n - 1]) << 16);
  }
  return lo | (std::uint64_t{hi} << 32);
}

std::size_t name_hash(std::string_view name) {
  std::uint64_t h = name.size();
  for (std::size_t at = 0; at + 8 < name.size(); at += 8) {
    h = (h ^ folded(word_at(name.data() + at))) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  h ^= folded(last_word(name));
  // Every bit of the words reaches the low bits the index takes.
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<std::size_t>(h ^ (h >> 33));
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at + 8 < a.size(); at += 8) {
    if (folded(word_at(a.data() + at)) != folded(word_at(b.data() + at))) return false;
  }
  return folded(last_word(a)) == folded(last_word(b));
}

}  // namespace

int compare_names(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  // With equal beginnings the shorter name sorts first: "AB" before "abc".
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
  // Rules with their lines have one at least (the blank line the loader
  // appends): only a rule without any can still have lines to decode.
  if (line_count_ == 0) [[unlikely]] return first_line_decoded();
  for (const RuleLine& l : decoded_lines()) {
    if (l.has_operand()) return &l;
  }
  return nullptr;
}

const RuleLine* Rule::first_line_decoded() const {
  if (body_ == nullptr) return nullptr;
  decode_lines();
  return first_line();
}

void Rule::decode_lines() const { owner_->decode_lines(const_cast<Rule&>(*this)); }

int Rule::remembered() const {
  // Both bits set counts as unknown, just like neither.
  std::uint8_t bits = flags() & (kFlagKnownTrue | kFlagKnownFalse);
  if (bits == kFlagKnownTrue) return 1;
  if (bits == kFlagKnownFalse) return 0;
  return -1;
}

void Rule::remember(bool result) {
  // Clearing both bits first lets a new result replace the old one, while the other flags stay.
  std::uint8_t f = flags() & static_cast<std::uint8_t>(~(kFlagKnownTrue | kFlagKnownFalse));
  set_flags(f | (result ? kFlagKnownTrue : kFlagKnownFalse));
}

int Variable::dimension_count() const {
  return (dim[0] != 0) + (dim[1] != 0) + (dim[2] != 0);
}

std::uint32_t Variable::element_count() const {
  std::uint32_t n = 1;
  for (std::uint16_t d : dim) {
    // A zero dimension is absent: 10, 5, 0 gives 50 elements, and a plain variable gives 1.
    if (d != 0) n *= d;
  }
  return n;
}

namespace {
// The body mark of a rule that the loader gives its blank line alone.
constexpr std::uint8_t kNoBody = 0;
}  // namespace

Rule& RuleStore::emplace_back() {
  if (size_ % kChunk == 0) chunks_.push_back(std::allocator<Rule>().allocate(kChunk));
  return *std::construct_at(chunks_.back() + size_++ % kChunk);
}

void RuleStore::clear() {
  static_assert(std::is_trivially_destructible_v<Rule>, "rules are dropped with their chunks");
  for (Rule* chunk : chunks_) std::allocator<Rule>().deallocate(chunk, kChunk);
  chunks_.clear();
  size_ = 0;
}

Listing::Listing() { reset(); }

void Listing::clear_rules_and_variables() {
  rule_index_.assign(16, 0);
  rule_store_.clear();
  own_names_.clear();
  line_store_.clear();
  file_rules_.clear();
  by_number_.clear();
  unmade_ = 0;
  expression_lines_ = expression_bytes_ = 0;
  variables_.clear();
  variable_index_.clear();
  file_bytes_.reset();
  file_size_ = 0;
  string_section.clear();
  string_count = 0;
  reserved = 0;
  entry_ = nullptr;
}

void Listing::reset() {
  clear_rules_and_variables();
  screens_.close();
  entry_ = &rule_store_[add_rule(kEntryRuleName)];
}

std::uint32_t& Listing::rule_slot(std::string_view name) {
  const std::size_t mask = rule_index_.size() - 1;
  for (std::size_t at = name_hash(name) & mask;; at = (at + 1) & mask) {
    std::uint32_t& slot = rule_index_[at];
    if (slot == 0 || same_name(slot_name(slot), name)) return slot;
  }
}

void Listing::grow_rule_index(std::size_t slots) {
  rule_index_.assign(slots, 0);
  for (std::size_t i = 0; i < rule_store_.size(); ++i) {
    rule_slot(rule_store_[i].name) = static_cast<std::uint32_t>(i + 1);
  }
  for (std::uint32_t n = 0; n < file_rules_.size(); ++n) {
    if (by_number_[n] == (kFileRule | n)) rule_slot(file_rule_name(file_rules_[n])) = kFileRule | n;
  }
}

void Listing::reserve_rules(std::size_t count) {
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > rule_index_.size()) grow_rule_index(slots);
}

Rule* Listing::find_rule(std::string_view name) {
  const std::uint32_t slot = rule_slot(name);
  if (slot == 0) return nullptr;
  if ((slot & kFileRule) != 0) return &rule_store_[make_file_rule(slot & ~kFileRule)];
  return rule_store_[slot - 1].erased ? nullptr : &rule_store_[slot - 1];
}

std::uint32_t Listing::add_rule(std::string_view name) {
  std::uint32_t index = rule_slot(name);
  if ((index & kFileRule) != 0) index = make_file_rule(index & ~kFileRule) + 1;
  if (index == 0) {
    rule_store_.emplace_back().name = name;
    assert(rule_store_.size() < kFileRule);
    index = rule_slot(name) = static_cast<std::uint32_t>(rule_store_.size());
    if (2 * rule_count() > rule_index_.size()) grow_rule_index(2 * rule_index_.size());
  }
  Rule& rule = rule_store_[index - 1];
  rule.erased = false;
  rule.name = name;
  return index - 1;
}

std::uint32_t Listing::make_file_rule(std::uint32_t n) {
  if ((by_number_[n] & kFileRule) == 0) return by_number_[n];
  const FileRule& f = file_rules_[n];
  Rule& rule = rule_store_.emplace_back();
  assert(rule_store_.size() < kFileRule);
  rule.name = file_rule_name(f);
  rule.number = f.number;
  rule.attributes = f.attributes;
  rule.owner_ = this;
  rule.body_ = f.body_at != 0 ? file_bytes_.get() + (f.body_at - 1) : &kNoBody;
  const auto index = static_cast<std::uint32_t>(rule_store_.size() - 1);
  rule_slot(rule.name) = index + 1;
  by_number_[n] = index;
  --unmade_;
  return index;
}

Rule& Listing::rule_of_number(std::uint32_t i) {
  const std::uint32_t at = by_number_[i];
  return rule_store_[(at & kFileRule) != 0 ? make_file_rule(at & ~kFileRule) : at];
}

Rule& Listing::find_or_add_rule(std::string_view name) {
  // The spelling is kept in the listing's own copy, made only when it is
  // not the one the rule already has.
  if (Rule* rule = find_rule(name); rule != nullptr && rule->name == name) return *rule;
  return rule_store_[add_rule(own_names_.emplace_back(name))];
}

std::vector<Rule*> Listing::rules_in_order() const {
  auto* self = const_cast<Listing*>(this);  // every rule is made to be listed
  for (std::uint32_t n = 0; n < file_rules_.size(); ++n) {
    if (by_number_[n] == (kFileRule | n)) self->make_file_rule(n);
  }
  std::vector<Rule*> out;
  out.reserve(rule_store_.size());
  for (std::size_t i = 0; i < rule_store_.size(); ++i) out.push_back(&rule_store_[i]);
  std::sort(out.begin(), out.end(), [](const Rule* a, const Rule* b) { return compare_names(a->name, b->name) < 0; });
  return out;
}

RuleLine* Listing::new_line(const RuleLine& line) {
  // Growing the vector would move the lines and break every Rule::lines span and pointer to a
  // line, so room must be reserved beforehand.
  assert(line_store_.size() < line_store_.capacity());
  line_store_.push_back(line);
  return &line_store_.back();
}

void Listing::decode_lines(Rule& rule) {
  const std::uint8_t* const body = rule.body_;
  rule.body_ = nullptr;
  RuleLine* first = line_store_.data() + line_store_.size();
  if (body != &kNoBody) {
    // The loader has read this body to its end already: every call names a
    // rule of the file, and a body cut short keeps the lines before the cut.
    format::ByteReader r(body, static_cast<std::size_t>(file_bytes_.get() + file_size_ - body));
    format::RuleHead head;
    read_rule_head(r, head);
    int counter = 1;
    format::LineRecord record;
    for (std::uint16_t i = 0; i < head.line_count && r.ok(); ++i) {
      if (!read_line_record(r, record)) break;
      RuleLine line;
      line.rule = &rule;
      line.type = record.type;
      const format::LineKind kind = line.kind();
      if (kind == format::LineKind::Screen) {
        line.screen = &screens_.by_number(record.ref);
      } else if (kind == format::LineKind::Call) {
        line.callee = &rule_of_number(record.ref);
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
      new_line(line);
    }
  }
  new_line(RuleLine{0, &rule});  // every real line has a successor
  rule.lines_ = first;
  rule.line_count_ = static_cast<std::size_t>(line_store_.data() + line_store_.size() - first);
}

Variable* Listing::find_variable(std::string_view name) {
  auto it = variable_index_.find(fold_name(name));
  return it == variable_index_.end() ? nullptr : variable_by_slot(it->second);
}

// Reads the listing's sections into a Listing. Refuses what would make
// later code index outside its tables: slots and rule numbers out of range,
// duplicate slots, too few names, arrays over 65,536 elements, sections
// larger than the file. Every rule body is read through here, line by line,
// so that a damaged one is refused now; its lines are built when the rule
// is first asked for them (Listing::decode_lines).
class ListingLoader {
 public:
  ListingLoader(Listing& l, Messages& m) : l_(l), msgs_(m) {}

  LoadResult run(host::FileBytes bytes) {
    l_.clear_rules_and_variables();
    l_.entry_ = &l_.rule_store_[l_.add_rule(kEntryRuleName)];
    l_.file_bytes_ = std::move(bytes.data);
    l_.file_size_ = bytes.size;
    format::ByteReader r(l_.file_bytes_.get(), l_.file_size_);
    if (format::read_listing_signature(r) != format::kListingVersion) return wrong_format();
    l_.reserved = r.u16();
    format::CountedSection strings;
    const bool strings_read = read_counted_section(r, strings);
    l_.string_section.assign(strings.bytes.begin(), strings.bytes.end());
    l_.string_count = strings.count;
    if (!strings_read || !read_variables(r) || !read_rules(r)) return wrong_format();
    // Each rule decodes once: its lines and a blank line, or the blank line
    // alone. The rules made already (the entry rule) get their marks here,
    // the others when they are made.
    l_.line_store_.reserve(lines_read_ + l_.rule_count());
    for (std::size_t i = 0; i < l_.rule_store_.size(); ++i) {
      Rule& rule = l_.rule_store_[i];
      rule.owner_ = &l_;
      if (rule.body_ == nullptr) rule.body_ = &kNoBody;
    }
    return LoadResult::Ok;
  }

 private:
  LoadResult wrong_format() {
    msgs_.raise_system_message(201);
    std::string path = std::move(l_.path);
    // Drops whatever was read so far and closes the screen file; only a fresh entry rule remains.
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
    // The i-th name is rule number i; names equal but for case are one rule
    // (the entry rule among them), with the last spelling.
    l_.by_number_.resize(count);
    l_.file_rules_.resize(count);
    l_.reserve_rules(l_.rule_store_.size() + count);
    const char* name = reinterpret_cast<const char*>(section.bytes.data());
    const char* const names_end = name + section.bytes.size();
    for (std::uint16_t i = 0; i < count; ++i) {
      const char* nul = static_cast<const char*>(std::memchr(name, 0, static_cast<std::size_t>(names_end - name)));
      if (nul == nullptr) return false;  // fewer names than rules
      add_name(i, std::string_view(name, static_cast<std::size_t>(nul - name)));
      name = nul + 1;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      if (r.at_end()) break;  // the file ended after a body: later rules keep no lines
      if (!check_body(r, i, count)) return false;
      if (!r.ok()) break;  // truncated inside a body: keep what was read
    }
    return true;
  }

  void add_name(std::uint16_t i, std::string_view name) {
    std::uint32_t& slot = l_.rule_slot(name);
    if (slot == 0) {
      slot = Listing::kFileRule | i;
      l_.by_number_[i] = slot;
      ++l_.unmade_;
      if (2 * l_.rule_count() > l_.rule_index_.size()) l_.grow_rule_index(2 * l_.rule_index_.size());
    } else if ((slot & Listing::kFileRule) != 0) {
      l_.by_number_[i] = slot;
    } else {
      Rule& rule = l_.rule_store_[slot - 1];
      rule.name = name;
      rule.number = i;
      l_.by_number_[i] = slot - 1;
      return;
    }
    Listing::FileRule& f = l_.file_rules_[l_.by_number_[i] & ~Listing::kFileRule];
    f.name_at = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(name.data()) - l_.file_bytes_.get());
    f.name_size = static_cast<std::uint32_t>(name.size());
    f.number = i;
  }

  // Reads one body through: its head into the rule, its lines checked and
  // counted. The rule's lines come from the last body read for it.
  bool check_body(format::ByteReader& r, std::uint16_t number, std::uint16_t rule_count) {
    const std::uint8_t* const body = r.rest().data();
    format::RuleHead head;
    read_rule_head(r, head);  // a head cut short gives a rule without lines
    if (const std::uint32_t at = l_.by_number_[number]; (at & Listing::kFileRule) != 0) {
      Listing::FileRule& f = l_.file_rules_[at & ~Listing::kFileRule];
      f.body_at = static_cast<std::size_t>(body - l_.file_bytes_.get()) + 1;
      f.number = head.number;
      f.attributes = head.attributes;
    } else {
      Rule& rule = l_.rule_store_[at];
      rule.body_ = body;
      rule.number = head.number;
      rule.attributes = head.attributes;
    }
    format::LineRecord record;
    for (std::uint16_t i = 0; i < head.line_count && r.ok(); ++i) {
      if (!read_line_record(r, record)) break;  // truncated: keep the lines before
      const format::LineKind kind = format::line_kind(record.type);
      if (kind == format::LineKind::Call && record.ref >= rule_count) return false;
      if (kind == format::LineKind::Expression) {
        ++l_.expression_lines_;
        l_.expression_bytes_ += record.operand.size();
      }
      ++lines_read_;
    }
    ++lines_read_;  // the blank line after the last
    return true;
  }

  Listing& l_;
  Messages& msgs_;
  std::size_t lines_read_ = 0;
};

LoadResult load_listing_bytes(Listing& listing, const std::uint8_t* data, std::size_t size, Messages& messages) {
  host::FileBytes bytes;
  bytes.data.reset(new std::uint8_t[size]);
  if (size != 0) std::memcpy(bytes.data.get(), data, size);
  bytes.size = size;
  return ListingLoader(listing, messages).run(std::move(bytes));
}

LoadResult load_listing(Listing& listing, const std::string& host_path, Messages& messages,
                        const std::string& screen_host_path) {
  const bool resolved = !screen_host_path.empty();
  switch (listing.screens().open(resolved ? screen_host_path : host_path, messages, resolved)) {
    case ScreenFileStatus::OutOfMemory:
      messages.raise_system_message(188);
      return LoadResult::ScreenFileFailed;
    case ScreenFileStatus::Corrupt:
      messages.raise_system_message(197);
      return LoadResult::ScreenFileFailed;
    case ScreenFileStatus::Ok:
      break;
  }
  std::optional<host::FileBytes> bytes = host::read_file_bytes(host_path);
  if (!bytes) {
    messages.raise_system_message(176);
    return LoadResult::CannotOpen;
  }
  return ListingLoader(listing, messages).run(std::move(*bytes));
}

}  // namespace zolt::common
