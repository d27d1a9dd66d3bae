/*
 * Finds one block of a screen file by its number, draws its image into a text page and runs the
 * view around that drawing. The search fills a ViewBlock with the header's place and size and the
 * data the file holds; drawing reads that data as a character plane followed by an attribute
 * plane. The view saves the page before drawing, so a failed or finished view can put it back.
 * Outcomes travel as the exit statuses of the header.
 */
#include "tools/paneview/screen_viewer.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/screen_loader.hpp"
#include "format/byte_reader.hpp"
#include "format/screen_block.hpp"
#include "common/machine.hpp"
#include "runtime/program_exit.hpp"
#include "host/signals.hpp"

namespace zolt::paneview {
namespace {

constexpr std::size_t kBlockHead = format::kScreenEntrySize + format::kScreenHeaderSize;

}  // namespace

int find_screen_block(format::ByteSource& in, std::uint64_t number, ViewBlock& block) {
  std::uint64_t pos = 0;
  for (std::uint64_t i = 1;; ++i) {
    std::array<std::uint8_t, format::kScreenEntrySize> entry{};
    const long got = in.read_at(pos, entry.data(), entry.size());
    if (got < 0) return kReadError;
    if (got < static_cast<long>(format::kScreenEntrySize)) return kNoScreen;
    std::array<std::uint8_t, format::kScreenHeaderSize> header{};
    const long header_got = in.read_at(pos + format::kScreenEntrySize, header.data(), header.size());
    if (header_got < 0) return kReadError;
    const format::ScreenEntry e = format::decode_screen_entry(entry.data());
    const std::uint16_t bsz = e.bsz;
    // The wanted block is judged before its bsz is used as a step, so a bsz too small to go on
    // from matters here only through the test against kBlockHead.
    if (i == number) {
      format::ScreenHeader h;
      if (e.name.empty() || header_got < static_cast<long>(format::kScreenHeaderSize) ||
          !parse_screen_header(header.data(), header.size(), h) || h.version != 1) {
        return kNoScreen;
      }
      // Below this the subtraction for the data size would wrap to a huge number.
      if (bsz < kBlockHead) return kReadError;
      block.x = h.x;
      block.y = h.y;
      block.width = h.width();
      block.height = h.height();
      block.blink = h.blink != 0;
      block.data.resize(bsz - kBlockHead);
      const long data_got = in.read_at(pos + kBlockHead, block.data.data(), block.data.size());
      if (data_got < 0) return kReadError;
      // Shrunk to what was read, so drawing stops at the file's end instead of taking zero bytes
      // for cells.
      block.data.resize(static_cast<std::size_t>(data_got));
      return kShown;
    }
    // A block shorter than its entry would lead back into itself.
    if (bsz < format::kScreenEntrySize) return kReadError;
    // In a file whose first two blocks have bsz 111 and 90, the third starts at 201.
    pos += bsz;
    std::uint8_t probe = 0;
    const long more = in.read_at(pos, &probe, 1);
    if (more < 0) return kReadError;
    if (more == 0) return kNoScreen;
  }
}

// One reader serves both calls, so the attribute plane begins where the character plane ended. On
// false, part of the image may already be in the page.
bool draw_screen_image(const ViewBlock& block, std::uint8_t* page) {
  format::ByteReader in(block.data.data(), block.data.size());
  return common::draw_plane(in, page, 0, block.x, block.y, block.width, block.height) &&
         common::draw_plane(in, page, 1, block.x, block.y, block.width, block.height);
}

int view_screen(common::Machine& m, const ViewBlock& block, ViewEnd end) {
  common::Video& video = m.video;
  std::uint8_t* page = video.video_buffer();
  std::array<std::uint8_t, common::kPageSize> saved{};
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
    // No key has three causes, told apart below in this order: a signal, the user ending the
    // session, or no keys left. The page is given back before that, so it happens in each case.
    const bool pressed = m.console->wait_key().has_value();
    give_back(true);
    if (!pressed) {
      if (host::termination_requested()) {
        // Signal 15 gives 143.
        status = 128 + host::termination_signal();
      } else if (m.console->user_ended()) {
        status = kShown;
      } else {
        status = common::kStatusScriptExhausted;
        exhausted = true;
      }
    }
  }
  // Dumped after give_back, so the last frame shows the page as the view leaves it.
  m.console->dump_frame();
  m.console->present();
  m.console->restore();
  // Written once the console is restored, so the message does not land in the view's own display.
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
    // Tests before multiplying, so the value sticks at the maximum instead of wrapping round to a
    // small number that might name a real block. "12" goes 0, 1, 12.
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  // Blocks count from 1, so "0" and "00" are refused.
  return number != 0;
}

}  // namespace zolt::paneview
