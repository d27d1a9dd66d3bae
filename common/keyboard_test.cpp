/*
 * Tests key translation, the keyboard's waiting, peeking and flushing, and the box and text
 * drawing of Video. Each machine test runs headless from a key script, where special keys stand in
 * angle brackets, and checks the state left behind.
 */
#include <gtest/gtest.h>

#include "common/keyboard.hpp"
#include "common/machine.hpp"
#include "common/video.hpp"

namespace zolt::common {
namespace {

TEST(KbdTranslate, TableAndRules) {
  // 0x0E08 and 0x2308 share the low byte 8, but only the first is in the fixed table: it gives 8,
  // the other 600 + 8 = 608. 0x2D00 has no character and gives 256 + 45 = 301.
  struct Case {
    std::uint16_t word;
    bool shift;
    std::uint16_t code;
  } cases[] = {
      {0x011B, false, 27},  {0x1C0D, false, 13},  {0x1C0D, true, 510},  {0x1C0A, false, 700}, {0x5300, true, 511},
      {0x532E, false, 339}, {0x532E, true, 511},  {0x4700, true, 507},  {0x5200, false, 338}, {0x1E01, false, 601},
      {0x2D00, false, 301}, {0x3B00, false, 315}, {0x0F00, true, 271},  {0x2000, false, 288}, {0x0082, false, 130},
      {0x0E08, false, 8},   {0x2308, false, 608}, {0x0231, true, 501},  {0x0231, false, '1'}, {0x7700, false, 375},
  };
  for (const Case& c : cases) EXPECT_EQ(kbd_translate(c.word, c.shift), c.code) << std::hex << c.word;
}

TEST(KbdWait, InsTogglesTheInsertModeAndTheWaitGoesOn) {
  auto m = Machine::headless("<Ins>a");
  // The cursor must be visible, since toggle_insert leaves a hidden one alone and the shape check
  // below would fail.
  m->video.set_cursor_shape(host::kCursorUnderline);
  EXPECT_FALSE(m->video.insert_mode);
  EXPECT_EQ(m->keyboard.wait(), 'a');
  EXPECT_TRUE(m->video.insert_mode);
  EXPECT_EQ(m->video.cursor_shape(), host::kCursorHalfBlock);
}

TEST(KbdWait, ScrollLockReturns256WhileNoKeyWaits) {
  auto m = Machine::headless("<ScrollLock>x");
  EXPECT_EQ(m->keyboard.wait(), key::kScrollLockIdle);
  // Asking again shows that the idle answer used up no key; x arrives at the blocking wait.
  EXPECT_EQ(m->keyboard.wait(), key::kScrollLockIdle);
  EXPECT_EQ(m->keyboard.wait_blocking(), 'x');
}

TEST(KbdPeek, TypedAheadKeysAndFlush) {
  auto m = Machine::headless("<Ahead>q<Ahead><#0>z");
  EXPECT_EQ(m->keyboard.peek(), 0x1071);
  EXPECT_EQ(m->keyboard.ready(), 'q');
  // Neither peek() nor ready() removes the q, so it is taken here to bring the next key forward.
  m->console->take_key();
  EXPECT_EQ(m->keyboard.peek(), key::kCtrlBreak);  // a waiting Ctrl-Break reads as 701
  m->keyboard.flush();
  EXPECT_EQ(m->keyboard.peek(), 0);
  // The z is not marked as typed ahead, so the flush did not discard it.
  EXPECT_EQ(m->keyboard.wait(), 'z');
}

TEST(Video, BoxesAndFrameSets) {
  auto m = Machine::headless("");
  Video& v = m->video;
  v.box(0, 0, 1, 1, 0x1F, frame_set(3));  // w = 1: corners and edges only
  EXPECT_EQ(v.char_at(0, 0), 0xC9);
  EXPECT_EQ(v.char_at(1, 0), 0xBB);
  EXPECT_EQ(v.char_at(1, 1), 0xBC);
  v.put_text(10, 5, 0x07, "xyz");
  FrameSet see_through = frame_set(0);
  // Entry 4 fills the interior; 0 there leaves the cells beneath as they were.
  see_through[4] = 0;
  v.box(9, 4, 4, 2, 0x4E, see_through);
  EXPECT_EQ(v.char_at(10, 5), 'x');  // interior untouched
  EXPECT_EQ(v.attr_at(10, 5), 0x07);
  v.box(9, 4, 4, 2, 0x4E, frame_set(0));
  EXPECT_EQ(v.char_at(10, 5), ' ');
  EXPECT_EQ(v.attr_at(10, 5), 0x4E);
  v.put_text(78, 24, 0x07, "abcdef");  // runs off the page: nothing written past it
  EXPECT_EQ(v.char_at(79, 24), 'b');
}

}  // namespace
}  // namespace zolt::common
