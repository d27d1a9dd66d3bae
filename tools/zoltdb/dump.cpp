// info and dump: what a data file is and what it holds.
#include <array>
#include <cstdio>

#include "database/index_file.hpp"
#include "host/file_system.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_text.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The depth of an index tree: the blocks from the root down to a leaf
// (1 for a tree that is a single leaf); 0 when the tree cannot be walked.
int tree_depth(const std::string& host_path, const IndexHeader& h) {
  host::File f;
  if (!f.open(host_path, host::File::Mode::Read)) return 0;
  std::uint32_t block = h.root;
  for (int depth = 1; depth <= static_cast<int>(kMaxTreeDepth); ++depth) {
    std::array<std::uint8_t, kBlockSize> b{};
    if (block == 0 || block >= h.next_free ||
        f.read_at(std::uint64_t{block} * kBlockSize, b.data(), b.size()) != static_cast<long>(b.size()))
      return 0;
    std::uint32_t child = get32(b.data() + 4);
    if (child == 0) return depth;
    block = child;
  }
  return 0;
}

// Standard output in large writes.
class Out {
 public:
  ~Out() { flush(); }
  std::string buf;
  bool ok = true;
  void maybe_flush() {
    if (buf.size() >= (1u << 20)) flush();
  }
  bool flush() {
    if (!buf.empty() && !write_out(buf)) ok = false;
    buf.clear();
    return ok;
  }
};

class RecordWriter {
 public:
  RecordWriter(const std::vector<FieldDescriptor>& fields, bool json, bool marks)
      : fields_(fields), json_(json), marks_(marks) {}

  void begin(Out& out) {
    if (json_) {
      out.buf += '[';
      return;
    }
    bool only = fields_.size() == 1 && !marks_;
    if (marks_) out.buf += "*,";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) out.buf += ',';
      scratch_.clear();
      append_utf8(scratch_, fields_[i].name_view());
      append_csv_field(out.buf, scratch_, only && scratch_.empty());
    }
    out.buf += '\n';
  }

  void record(Out& out, const std::uint8_t* rec) {
    bool deleted = rec[0] != ' ';
    if (json_) {
      out.buf += first_ ? "\n{" : ",\n{";
      first_ = false;
      if (marks_) out.buf += deleted ? "\"*\":true" : "\"*\":false";
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDescriptor& f = fields_[i];
        if (i > 0 || marks_) out.buf += ',';
        name_.clear();
        append_utf8(name_, f.name_view());
        json_string(out.buf, name_);
        out.buf += ':';
        switch (field_text(f, rec + f.offset, text_)) {
          case Shown::Empty: out.buf += "null"; break;
          case Shown::True: out.buf += "true"; break;
          case Shown::False: out.buf += "false"; break;
          case Shown::Number: out.buf += json_number(text_, scratch_); break;
          default: json_string(out.buf, text_); break;
        }
      }
      out.buf += '}';
      return;
    }
    if (marks_) out.buf += deleted ? "*," : ",";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const FieldDescriptor& f = fields_[i];
      if (i > 0) out.buf += ',';
      // Most texts and every well-formed number go out as they are stored.
      if (f.type == 'C' || f.type == 'M' || f.type == 'N' || f.type == 'F') {
        std::string_view raw(reinterpret_cast<const char*>(rec + f.offset), f.width);
        while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
        if (f.type == 'N' || f.type == 'F') {
          while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
        }
        if (csv_as_is(raw)) {
          out.buf.append(raw);
          continue;
        }
      }
      Shown s = field_text(f, rec + f.offset, text_);
      if (s == Shown::True) {
        out.buf += "true";
      } else if (s == Shown::False) {
        out.buf += "false";
      } else {
        append_csv_field(out.buf, text_, fields_.size() == 1 && !marks_ && text_.empty());
      }
    }
    out.buf += '\n';
  }

  void end(Out& out) {
    if (json_) out.buf += first_ ? "]\n" : "\n]\n";
  }

 private:
  static void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (b < 0x20 || b == 0x7F) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", b);
        out += esc;
      } else {
        out += c;
      }
    }
    out += '"';
  }

  // Text that is the same in code page 437 and UTF-8 and needs no quotes.
  static bool csv_as_is(std::string_view s) {
    if (s.empty() || s.front() == ' ') return false;
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7F || b == ',' || b == '"') return false;
    }
    return true;
  }

  const std::vector<FieldDescriptor>& fields_;
  bool json_, marks_;
  bool first_ = true;
  std::string text_, name_, scratch_;
};

}  // namespace

std::vector<FieldDescriptor> fields_of(Session& s, int slot) {
  std::vector<FieldDescriptor> fields;
  int n = s.files().field_count(slot);
  for (int i = 0; i < n; ++i) fields.push_back(*s.files().field(make_field_ref(slot, i)));
  return fields;
}

int run_info(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  int slot = s.open_data(name, OpenFor::Look);
  if (slot < 0) return kStatusFailed;
  const DataFile* f = s.files().file_at(slot);
  std::uint8_t version = 0;
  f->file->read_at(0, &version, 1);
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line,
                "File:           %s\nVersion:        0x%02X\nLast update:    %04d-%02d-%02d\nRecords:        %u\n"
                "Header length:  %u\nRecord length:  %d\nFields:         %zu\n",
                name.c_str(), version, 1900 + f->last_update[0], f->last_update[1], f->last_update[2],
                f->header_count, f->header_length, f->record_length, f->fields.size());
  out += line;
  out += "  #  Name        Type  Width  Decimals\n";
  int k = 0;
  for (const FieldDescriptor& d : fields_of(s, slot)) {
    std::string shown;
    append_utf8(shown, d.name_view());
    std::snprintf(line, sizeof line, "%3d  %-10s  %c    %6u  %8u\n", ++k, shown.c_str(), d.type, d.width,
                  d.decimals);
    out += line;
  }
  for (const std::string& x : o.files) {
    if (&x == &o.files[0]) continue;
    int ix = s.open_index(x);
    if (ix < 0) return write_out(out), kStatusFailed;
    IndexFile* file = s.indexes().file_of(ix);
    if (s.indexes().lock(ix, true) != 0) return write_out(out), kStatusFailed;
    const IndexHeader& h = file->header();
    char type = s.indexes().key_type(ix);
    const char* kind = type == 'D' ? "date" : type == 'N' ? "numeric" : "character";
    std::string expr;
    append_utf8(expr, h.expression);
    std::snprintf(line, sizeof line, "Index %s\n  Key:          %s\n  Key type:     %c (%s), length %u\n", x.c_str(),
                  expr.c_str(), type, kind, h.key_length);
    out += line;
    std::snprintf(line, sizeof line, "  Unique:       %s\n  Depth:        %d\n  Blocks:       %u\n",
                  h.unique ? "yes" : "no", tree_depth(Session::host_path_for(x, ".NDX"), h), h.next_free);
    out += line;
    file->unlock();
  }
  return write_out(out) ? kStatusOk : kStatusFailed;
}

int run_dump(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  int slot = s.open_data(name, OpenFor::Look);
  if (slot < 0) return kStatusFailed;
  std::vector<FieldDescriptor> fields = fields_of(s, slot);
  if (!o.indexes.empty() && s.open_index(o.indexes[0]) < 0) return kStatusFailed;
  RecordWriter w(fields, o.json, o.deleted);
  Out out;
  w.begin(out);
  auto emit = [&](const std::uint8_t* rec) {
    if (rec[0] == ' ' || o.deleted) w.record(out, rec);
    out.maybe_flush();
  };
  if (!o.indexes.empty()) {
    DataFileTable& t = s.files();
    int r = t.dbf_top();
    while (r == 0) {
      emit(t.current_record_buffer());
      r = t.dbf_skip(1);
    }
    // A dump cut short prints nothing more: what is still held back is
    // dropped, so a refused lock leaves no partial tail of records.
    if (r < 0) return out.buf.clear(), kStatusFailed;
  } else {
    RecordChunks chunks(s, slot);
    int n;
    while ((n = chunks.next()) > 0) {
      for (int i = 0; i < n; ++i) emit(chunks.data() + static_cast<std::size_t>(i) * chunks.record_length());
    }
    if (n < 0) return out.buf.clear(), kStatusFailed;
  }
  w.end(out);
  if (!out.flush()) {
    s.error("", "cannot write to standard output");
    return kStatusFailed;
  }
  return kStatusOk;
}

}  // namespace zolt::zoltdb
