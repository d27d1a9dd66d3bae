#include "tools/zoltdb/csv.hpp"

namespace zolt::zoltdb {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

int CsvReader::next(std::vector<std::string_view>& fields) {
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
      std::size_t start = pos_;
      while (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\n') {
        if (text_[pos_] == '"') {
          line_ = next_line_;
          error_ = "a quote inside an unquoted field";
          return -1;
        }
        ++pos_;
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
