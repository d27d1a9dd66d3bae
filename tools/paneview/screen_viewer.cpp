#include "tools/paneview/screen_viewer.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/byte_reader.hpp"
#include "common/machine.hpp"
#include "common/program_exit.hpp"
#include "host/signals.hpp"

namespace zolt::paneview {
namespace {

constexpr std::size_t kEntrySize = 87;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kBlockHead = kEntrySize + kHeaderSize;

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool draw_plane(ByteReader& in, std::uint8_t* page, int plane, const ViewBlock& b) {
  for (int r = 0; r < b.height; ++r) {
    const int row = b.y + r;
    int col = 0;
    while (col < b.width) {
      const std::uint8_t code = in.u8();
      int n = 1;
      std::uint8_t value = code;
      if (code > 0x80) {
        n = code - 0x80;
        value = in.u8();
      }
      if (!in.ok() || col + n > b.width) return false;
      for (int i = 0; i < n && row < kRows; ++i) {
        const int c = b.x + col + i;
        if (c < kColumns) page[(row * kColumns + c) * 2 + plane] = value;
      }
      col += n;
    }
  }
  return true;
}

}  // namespace

int find_screen_block(BlockSource& in, std::uint64_t number, ViewBlock& block) {
  std::uint64_t pos = 0;
  for (std::uint64_t i = 1;; ++i) {
    std::array<std::uint8_t, kEntrySize> entry{};
    const long got = in.read_at(pos, entry.data(), entry.size());
    if (got < 0) return kReadError;
    if (got < static_cast<long>(kEntrySize)) return kNoScreen;
    std::array<std::uint8_t, kHeaderSize> header{};
    const long header_got = in.read_at(pos + kEntrySize, header.data(), header.size());
    if (header_got < 0) return kReadError;
    const std::uint16_t bsz = get16(&entry[13]);
    if (i == number) {
      if (entry[15] == 0 || header_got < static_cast<long>(kHeaderSize) || header[0] != 1) return kNoScreen;
      if (bsz < kBlockHead) return kReadError;
      block.x = header[1];
      block.y = header[2];
      block.width = header[3] + 1;
      block.height = header[4] + 1;
      block.blink = header[7] != 0;
      block.data.resize(bsz - kBlockHead);
      const long data_got = in.read_at(pos + kBlockHead, block.data.data(), block.data.size());
      if (data_got < 0) return kReadError;
      block.data.resize(static_cast<std::size_t>(data_got));
      return kShown;
    }
    // A block shorter than its entry would lead back into itself.
    if (bsz < kEntrySize) return kReadError;
    pos += bsz;
    std::uint8_t probe = 0;
    const long more = in.read_at(pos, &probe, 1);
    if (more < 0) return kReadError;
    if (more == 0) return kNoScreen;
  }
}

bool draw_screen_image(const ViewBlock& block, std::uint8_t* page) {
  ByteReader in(block.data.data(), block.data.size());
  return draw_plane(in, page, 0, block) && draw_plane(in, page, 1, block);
}

int view_screen(Machine& m, const ViewBlock& block, ViewEnd end) {
  Video& video = m.video;
  std::uint8_t* page = video.video_buffer();
  std::array<std::uint8_t, kPageSize> saved{};
  std::memcpy(saved.data(), page, saved.size());
  const std::uint16_t shape = video.cursor_shape();
  video.set_cursor_shape(host::kCursorHidden);
  video.set_blink(block.blink);
  // Every way out leaves attribute bit 7 blinking, whatever it was before.
  auto give_back = [&](bool restore_page) {
    if (restore_page) std::memcpy(page, saved.data(), saved.size());
    video.set_cursor_shape(shape);
    video.set_blink(true);
  };

  int status = kShown;
  bool exhausted = false;
  if (!draw_screen_image(block, page)) {
    give_back(true);
    status = kDrawError;
  } else if (end == ViewEnd::Silent) {
    give_back(false);
    status = kLeftDrawn;
  } else if (end == ViewEnd::Illegal) {
    give_back(true);
    status = kIllegalOption;
  } else {
    const bool pressed = m.console->wait_key().has_value();
    give_back(true);
    if (!pressed) {
      if (host::termination_requested()) {
        status = 128 + host::termination_signal();
      } else if (m.console->user_ended()) {
        status = kShown;
      } else {
        status = kStatusScriptExhausted;
        exhausted = true;
      }
    }
  }
  m.console->dump_frame();
  m.console->present();
  m.console->restore();
  if (exhausted) std::fputs(m.console->end_of_keys_line().c_str(), stderr);
  return status;
}

bool parse_screen_number(const std::string& text, std::uint64_t& number) {
  if (text.empty()) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  return number != 0;
}

}  // namespace zolt::paneview
