#include "tools/zoltdb/csv.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zolt::zoltdb {
namespace {

// The bytes that end an unquoted field (a quote ends it as a fault).
constexpr auto kEndsUnquoted = [] {
  std::array<bool, 256> t{};
  t[','] = t['\n'] = t['"'] = true;
  return t;
}();

// The first byte at or after `at` that ends an unquoted field, or n:
// eight bytes at a time where they are in memory order, then by the table.
std::size_t unquoted_end(const char* data, std::size_t at, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    for (; at + 8 <= n; at += 8) {
      std::uint64_t v;
      std::memcpy(&v, data + at, 8);
      // The lowest flag is exact (a borrow only flags bytes above it).
      std::uint64_t hit = zero_byte(v ^ (kOnes * ',')) | zero_byte(v ^ (kOnes * '\n')) | zero_byte(v ^ (kOnes * '"'));
      if (hit != 0) return at + static_cast<std::size_t>(std::countr_zero(hit) / 8);
    }
  }
  while (at < n && !kEndsUnquoted[static_cast<unsigned char>(data[at])]) ++at;
  return at;
}

}  // namespace

CsvReader::CsvReader(std::string_view text, bool last) : text_(text), last_(last) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void CsvReader::more(std::string_view text, bool last) {
  text_ = text;
  last_ = last;
  pos_ = 0;
}

int CsvReader::next(std::vector<std::string_view>& fields) {
  // A piece that is not the last ends behind a line break, so the only
  // record that can run past its end is one with a quoted field still
  // open: it is read again from its start once more text is there.
  const std::size_t pos = pos_;
  const long record = record_, line = line_, next_line = next_line_;
  int r = parse(fields);
  if (r == 0 && !last_) return kNeedMore;
  if (r < 0 && !last_ && open_quote_) {
    pos_ = pos;
    record_ = record;
    line_ = line;
    next_line_ = next_line;
    error_.clear();
    return kNeedMore;
  }
  return r;
}

int CsvReader::parse(std::vector<std::string_view>& fields) {
  open_quote_ = false;
  // Empty lines hold no record.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || (text_[pos_] == '\r' && pos_ + 1 < text_.size() &&
                                                         text_[pos_ + 1] == '\n'))) {
    pos_ += text_[pos_] == '\r' ? 2 : 1;
    ++next_line_;
  }
  if (pos_ >= text_.size()) return 0;
  line_ = next_line_;
  ++record_;
  fields.clear();
  const std::size_t n = text_.size();
  for (;;) {
    if (pos_ < n && text_[pos_] == '"') {
      const std::size_t start = ++pos_;
      std::string* undoubled = nullptr;  // only once a doubled quote is met
      for (;;) {
        std::size_t q = text_.find('"', pos_);
        if (q == std::string_view::npos) {
          error_ = "a quoted field is not closed";
          open_quote_ = true;  // next() tells a piece's end from this
          return -1;
        }
        for (std::size_t i = pos_; i < q; ++i) {
          if (text_[i] == '\n') ++next_line_;
        }
        if (undoubled != nullptr) undoubled->append(text_.substr(pos_, q - pos_));
        pos_ = q + 1;
        if (pos_ < n && text_[pos_] == '"') {
          if (undoubled == nullptr) {
            if (unquoted_.size() <= fields.size()) unquoted_.resize(fields.size() + 1);
            undoubled = &unquoted_[fields.size()];
            undoubled->assign(text_.substr(start, q - start));
          }
          *undoubled += '"';
          ++pos_;
          continue;
        }
        fields.push_back(undoubled != nullptr ? std::string_view(*undoubled) : text_.substr(start, q - start));
        break;
      }
      if (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\n' &&
          !(text_[pos_] == '\r' && (pos_ + 1 == n || text_[pos_ + 1] == '\n'))) {
        line_ = next_line_;
        error_ = "text behind a closing quote";
        return -1;
      }
    } else {
      const std::size_t start = pos_;
      const char* const data = text_.data();
      std::size_t at = pos_;
      at = unquoted_end(data, at, n);
      pos_ = at;
      if (at < n && data[at] == '"') {
        line_ = next_line_;
        error_ = "a quote inside an unquoted field";
        return -1;
      }
      std::size_t end = pos_;
      if (end > start && text_[end - 1] == '\r' && (end == n || text_[end] == '\n')) --end;
      fields.push_back(text_.substr(start, end - start));
    }
    if (pos_ < n && text_[pos_] == '\r') ++pos_;
    if (pos_ >= n || text_[pos_] == '\n') {
      if (pos_ < n) ++pos_;
      ++next_line_;
      break;
    }
    ++pos_;  // the comma
  }
  return 1;
}

CsvStream::CsvStream(Source source, std::size_t block)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(block, 16), '\0'), reader_({}, false) {}

int CsvStream::next(std::vector<std::string_view>& fields) {
  for (;;) {
    int r = reader_.next(fields);
    if (r != CsvReader::kNeedMore) return r;
    if (!refill()) return -1;
  }
}

// Keeps what the reader has not taken, reads behind it and shows the
// reader the new piece: up to its last line break, or all of it at the end.
bool CsvStream::refill() {
  const bool first = base_ == 0 && view_ == 0;
  const std::size_t taken = first ? 0 : std::min(reader_.offset(), view_);
  const std::size_t old_end = view_ - taken;  // the new piece must reach past it
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(taken), buffer_.begin() + static_cast<std::ptrdiff_t>(filled_),
            buffer_.begin());
  filled_ -= taken;
  base_ += taken;
  for (;;) {
    // A record longer than half the buffer makes it grow.
    if (filled_ > buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
    long n = at_end_ ? 0 : source_(buffer_.data() + filled_, buffer_.size() - filled_);
    if (n < 0) {
      error_ = "cannot read the file";
      return false;
    }
    filled_ += static_cast<std::size_t>(n);
    if (n == 0) at_end_ = true;
    std::size_t cut = at_end_ ? filled_ : buffer_.rfind('\n', filled_ - 1);
    if (!at_end_ && (cut == std::string::npos || cut < old_end)) continue;
    view_ = at_end_ ? filled_ : cut + 1;
    std::string_view piece(buffer_.data(), view_);
    if (first) {
      reader_ = CsvReader(piece, at_end_);
    } else {
      reader_.more(piece, at_end_);
    }
    return true;
  }
}

void append_csv_field(std::string& out, std::string_view s, bool quote) {
  if (!quote) {
    quote = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      if (b == ',' || b == '"' || b < 0x20 || b == 0x7F) {
        quote = true;
        break;
      }
    }
  }
  if (!quote) {
    out.append(s);
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace zolt::zoltdb
