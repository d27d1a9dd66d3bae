// Fuzzes the key-expression compiler and executor: any text is compiled for
// a fixed data file (with a second file reachable through an alias) and,
// when it compiles, evaluated in both comparison modes on a fixed record.
// The compiled form must stay within its code space and every value within
// the work buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/machine.hpp"
#include "database/key_expr.hpp"

namespace {

using namespace zolt;

// The name is copied without its NUL, so the bytes after it in the descriptor must already be zero
// for name_view() to end correctly. Offsets count from the start of the record, where byte 0 is
// the deletion mark, so a first field has offset 1.
zolt::db::FieldDescriptor make_field(const char* name, char type, int width, int decimals, int offset) {
  zolt::db::FieldDescriptor f;
  std::memcpy(f.name.data(), name, std::strlen(name));
  f.type = type;
  f.width = static_cast<std::uint16_t>(width);
  f.decimals = static_cast<std::uint16_t>(decimals);
  f.offset = static_cast<std::uint16_t>(offset);
  return f;
}

class Files : public zolt::db::KeyFiles {
 public:
  explicit Files(zolt::common::Messages& m) : messages_(m) {
    // Each offset is the one before plus its width: 1+10=11, 11+8=19, up to 38+400=438, the size
    // of own_record_, so a changed width moves everything behind it. MEMO has a type expressions
    // cannot read, and three WIDE values joined (1200 bytes) exceed the 1000-byte work buffer.
    own_ = {make_field("NAME", 'C', 10, 0, 1), make_field("PRICE", 'N', 8, 2, 11), make_field("BORN", 'D', 8, 0, 19),
            make_field("OK", 'L', 1, 0, 27), make_field("MEMO", 'M', 10, 0, 28), make_field("WIDE", 'C', 400, 0, 38)};
    other_ = {make_field("PRICE", 'N', 6, 2, 1), make_field("CODE", 'C', 3, 0, 7)};
    std::memset(own_record_, ' ', sizeof own_record_);
    // 27 bytes fill NAME (10), PRICE "12345.67" (8), BORN (8) and OK (1); MEMO and WIDE stay
    // blank.
    std::memcpy(own_record_ + 1, "Smith     12345.6719600229Y", 27);
    // Blank deletion mark, PRICE "  7.25", CODE "X1 ": exactly 10 bytes, leaving no room for a
    // NUL.
    std::memcpy(other_record_, "   7.25X1 ", 10);
  }
  zolt::common::Messages& messages() override { return messages_; }
  std::optional<std::pair<int, zolt::db::FieldDescriptor>> find_field(int file, std::string_view name) override {
    const auto& fields = file == 0 ? own_ : other_;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string_view n = fields[i].name_view();
      if (n.size() != name.size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < n.size(); ++j) {
        char c = name[j];
        // Only the requested name is folded, so the descriptors must be declared in capitals.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        same = same && c == n[j];
      }
      if (same) return std::make_pair(static_cast<int>(i), fields[i]);
    }
    return std::nullopt;
  }
  int find_file(std::string_view name) override { return name == "PEOPLE.DBF" ? 0 : name == "STOCK.DBF" ? 1 : -1; }
  std::uint32_t generation(int file) override { return file == 1 ? other_generation : 1; }
  std::span<const std::uint8_t> record_buffer(int file) override {
    if (file == 0) return own_record_;
    if (file == 1) return other_record_;
    return {};
  }
  std::int32_t reccount(int file) override { return file == 0 ? 3 : 1; }
  // A fixed clock keeps DATE() and TIME() the same when an input is replayed.
  host::LocalTime now() override { return {1992, 12, 25, 13, 5, 9, 0}; }

  std::uint8_t own_record_[438];
  std::uint8_t other_record_[10];
  std::uint32_t other_generation = 1;

 private:
  zolt::common::Messages& messages_;
  std::vector<zolt::db::FieldDescriptor> own_, other_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for all inputs. The order of the three statics matters, as files refers to
  // the machine's messages and keys refers to files.
  static std::unique_ptr<zolt::common::Machine> machine = [] {
    auto m = zolt::common::Machine::headless("");
    m->messages.display = false;
    return m;
  }();
  static Files files(machine->messages);
  static zolt::db::KeyMachine keys(files);

  // The input carries no closing NUL, so its length has to travel with the view.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto k = keys.expr_compile(text, 0);
  if (!k) return 0;
  if (k->code.size() > zolt::db::kCodeSpace || k->body > k->code.size()) std::abort();
  for (zolt::db::CompareMode mode : {zolt::db::CompareMode::Exact, zolt::db::CompareMode::IgnoreCase}) {
    files.other_generation = 1;
    auto v = keys.expr_execute(k.get(), {files.own_record_, 2}, mode);
    // No value is a legitimate outcome, for instance a wrong type. The checks stay inside the loop
    // because the next execution overwrites the bytes v points to.
    if (v) {
      if (v->bytes.size() > zolt::db::kWorkBufferSize) std::abort();
      if (v->type == 'N' && v->bytes.size() != 8) std::abort();
      if (v->type == 'L' && v->bytes.size() != 2) std::abort();
      if (v->type == 'D' && v->bytes.size() != 8) std::abort();
      if (keys.expr_result_type() != v->type) std::abort();
    }
  }
  // A stale alias never reads the file that took over the slot.
  files.other_generation = 2;
  (void)keys.expr_execute(k.get(), {files.own_record_, 2}, zolt::db::CompareMode::Exact);
  return 0;
}
