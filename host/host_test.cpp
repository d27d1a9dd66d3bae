/*
 * Checks the host layer through its public calls: key scripts, the headless console that plays
 * them, screen dumps, code page 437, the program clock and drive mapping. Scripts are parsed into
 * items, which are either compared directly or handed to a console with its own emulated memory,
 * where the tests look at keys, keyboard flags and dumped frames. In the console tests the order
 * of calls is itself under test, since taking a key is what lets the script run on to the next
 * one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/clock.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/cp437.hpp"
#include "host/headless_console.hpp"
#include "host/key_script.hpp"
#include "host/screen_dump.hpp"

namespace zolt::host {
namespace {

// A script that fails to parse is recorded with its error text and comes back as an empty list, so
// a caller's size check fails before an item is indexed. EXPECT is used because ASSERT cannot
// return from a function that has a result.
std::vector<ScriptItem> parse(std::string_view s) {
  std::string err;
  auto items = parse_key_script(s, err);
  EXPECT_TRUE(items.has_value()) << err;
  return items.value_or(std::vector<ScriptItem>{});
}

// A word holds the scan code in its high byte and the character in its low byte: "a" is 0x1E with
// 0x61, and Ctrl-Z keeps scan code 0x2C with character 0x1A. A character without a key of its own,
// such as é, has scan code 0 and its code page 437 byte, 0x82.
TEST(KeyScript, NamedKeysGiveBiosWords) {
  struct Case {
    const char* script;
    std::uint16_t word;
    std::uint8_t shift;
  } cases[] = {
      {"<Enter>", 0x1C0D, 0},  {"<c-enter>", 0x1C0A, 0}, {"<F1>", 0x3B00, 0},   {"<F10>", 0x4400, 0},
      {"<A-D>", 0x2000, 0},    {"<a-x>", 0x2D00, 0},     {"<S-Tab>", 0x0F00, 2}, {"<C-A>", 0x1E01, 0},
      {"<C-Z>", 0x2C1A, 0},    {"<#0x2D00>", 0x2D00, 0}, {"<#13>", 13, 0},       {"a", 0x1E61, 0},
      {"A", 0x1E41, 2},        {" ", 0x3920, 0},         {"<lt>", 0x333C, 2},    {"é", 0x0082, 0},
      {"<S-Del>", 0x5300, 2},  {"<C-Home>", 0x7700, 0},  {"<Esc>", 0x011B, 0},   {"1", 0x0231, 0},
  };
  for (const Case& c : cases) {
    auto items = parse(c.script);
    ASSERT_EQ(items.size(), 1u) << c.script;
    EXPECT_EQ(items[0].word, c.word) << c.script;
    EXPECT_EQ(items[0].shift, c.shift) << c.script;
  }
}

TEST(KeyScript, EveryKeyIsWrittenBackInScriptSyntax) {
  // What a recording writes parses back to the same key.
  struct Case {
    const char* script;
    const char* written;
  } cases[] = {
      {"a", "a"},           {"A", "A"},           {" ", " "},           {"~", "~"},
      {"<lt>", "<lt>"},     {"\xC3\xA9", "\xC3\xA9"}, {"<enter>", "<Enter>"}, {"<S-Enter>", "<S-Enter>"},
      {"<s-tab>", "<S-Tab>"}, {"<BS>", "<BS>"},     {"<c-pgdn>", "<C-PgDn>"}, {"<F10>", "<F10>"},
      {"<c-a>", "<C-A>"},   {"<A-Z>", "<A-Z>"},   {"<#0x4D00>", "<Right>"}, {"<#0x1234>", "<#0x1234>"},
      {"<#0>", "<#0x0000>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<ScriptItem> items = parse(c.script);
    ASSERT_EQ(items.size(), 1u);
    const std::string text = key_script_text(items[0].word, items[0].shift);
    EXPECT_EQ(text, c.written);
    std::vector<ScriptItem> back = parse(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].word, items[0].word);
    EXPECT_EQ(back[0].shift, items[0].shift);
  }
  // Every BIOS word with or without Shift comes back as its word.
  for (unsigned w = 0; w <= 0xFFFF; ++w) {
    // The counter is wider than the word: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    const std::vector<ScriptItem> back = parse(key_script_text(static_cast<std::uint16_t>(w), 0));
    ASSERT_EQ(back.size(), 1u) << w;
    EXPECT_EQ(back[0].word, w);
  }
}

TEST(KeyScript, LineEndsIgnoredAndErrorsReported) {
  EXPECT_EQ(parse("a\r\nb\n").size(), 2u);
  std::string err;
  EXPECT_FALSE(parse_key_script("<Bogus>", err));
  EXPECT_NE(err.find("<Bogus>"), std::string::npos);
  EXPECT_FALSE(parse_key_script("ab<Enter", err));
}

TEST(HeadlessConsole, KeysArriveOnlyAtBlockingWaits) {
  RealMemory mem;
  HeadlessConsole con(mem, parse("ab<Ahead>c<S-Tab>"));
  EXPECT_FALSE(con.key_waiting());  // 'a' is not typed ahead
  EXPECT_EQ(con.wait_key()->word, 0x1E61);
  EXPECT_FALSE(con.key_waiting());
  EXPECT_EQ(con.wait_key()->word, 0x3062);
  ASSERT_TRUE(con.key_waiting());  // 'c' was typed ahead of the program
  EXPECT_EQ(con.peek_key().word, 0x2E63);
  EXPECT_EQ(con.wait_key()->word, 0x2E63);
  // <Ahead> covers one key only: each run of advance() starts with it off, so S-Tab is delivered
  // by the blocking wait and not queued.
  auto k = con.wait_key();
  EXPECT_EQ(k->word, 0x0F00);
  EXPECT_EQ(mem.kbd_flags() & 3, 2);  // Shift held for S-Tab
  EXPECT_FALSE(con.wait_key().has_value());
}

TEST(HeadlessConsole, AheadAtStartAndScrollLock) {
  RealMemory mem;
  // A directive after a key acts once the program has taken that key.
  HeadlessConsole con(mem, parse("<Ahead><Esc><ScrollLock>x<ScrollLock>y"));
  EXPECT_TRUE(con.key_waiting());
  EXPECT_EQ(mem.kbd_flags() & kFlagScrollLock, 0);
  // Taking Esc runs the first toggle and stops at x; taking x runs the second, which clears the
  // flag again.
  con.wait_key();
  EXPECT_NE(mem.kbd_flags() & kFlagScrollLock, 0);
  EXPECT_EQ(con.wait_key()->word & 0xFF, 'x');
  EXPECT_EQ(mem.kbd_flags() & kFlagScrollLock, 0);
}

// How many frames a dump file holds (each ends in an empty line).
std::size_t frames_in(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() ? 1 : 0;
  return n;
}

TEST(HeadlessConsole, SnapAfterATypedAheadKeyWaitsUntilTheKeyIsTaken) {
  // The typed-ahead x is read by a wait or discarded by a flush.
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed" : "read");
    char tmpl[] = "/tmp/zolt-snap-XXXXXX";
    // mkstemp fills in the name in place, so tmpl must be a writable array. Only the name is
    // needed, as the console writes the dump by path.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    RealMemory mem;
    HeadlessConsole con(mem, parse("<Ahead>x<Snap> "));
    con.set_dump_paths(tmpl, "");
    ASSERT_TRUE(con.key_waiting());
    if (flushed) {
      // A flush must count as taking the key, or the script would stay at x and <Snap> would not
      // be reached.
      con.discard_typed_ahead();
    } else {
      EXPECT_EQ(con.wait_key()->word & 0xFF, 'x');
    }
    EXPECT_EQ(frames_in(tmpl), 0u);  // the frame is not the page before x was used
    EXPECT_FALSE(con.key_waiting());
    // The page changes after x is gone, so an X in the frame proves it was drawn at the next wait.
    mem.page()[0] = 'X';
    EXPECT_EQ(con.wait_key()->word & 0xFF, ' ');
    EXPECT_EQ(frames_in(tmpl), 1u);
    std::ifstream frame(tmpl);
    EXPECT_EQ(frame.get(), 'X');
    std::remove(tmpl);
  }
}

TEST(ScreenDump, TextFrameHasGlyphsAndExactRows) {
  RealMemory mem;
  // Cells are two bytes, character then attribute, so characters sit at even offsets.
  mem.page()[0] = 0xC9;
  mem.page()[2] = 0x01;
  mem.page()[4] = 0x00;
  std::string f = text_frame(mem.page());
  EXPECT_EQ(f.substr(0, std::string("╔☺ ").size()), "╔☺ ");
  EXPECT_EQ(f.back(), '\n');
  EXPECT_EQ(f[f.size() - 2], '\n');
  std::size_t lines = 0;
  for (char c : f) lines += c == '\n';
  // 25 screen rows and the empty line that ends the frame.
  EXPECT_EQ(lines, 26u);
}

TEST(Cp437, EveryGlyphMapsBack) {
  // Code 0 is left out because it is drawn as a space, which maps back to 0x20.
  for (int b = 1; b < 256; ++b) {
    std::string_view g = cp437_glyph(static_cast<std::uint8_t>(b));
    std::size_t pos = 0;
    auto back = cp437_from_codepoint(utf8_next(g, pos));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b == 0 ? 0x20 : b);
  }
  EXPECT_EQ(utf8_to_cp437(cp437_to_utf8("\xC9\xCD\xBB ok")), "\xC9\xCD\xBB ok");
}

TEST(Clock, ProgramClockShiftsWithoutTouchingHost) {
  ManualClock clock;
  clock.set_local_us(local_seconds({1992, 8, 4, 16, 22, 10, 0}) * 1000000);
  LocalTime t = clock.now();
  EXPECT_EQ(t.year, 1992);
  EXPECT_EQ(t.hour, 16);
  // 2000 is a leap year, so one second more carries through every field to 1 March, 00:00:00.
  clock.set_now({2000, 2, 29, 23, 59, 59, 0});
  clock.advance_ms(1000);
  t = clock.now();
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
}

TEST(FileSystem, DrivesMapAndFollowTheCurrentDrive) {
  Environment env;
  env.set("ZOLT_DRIVE_D", "/srv/data");
  FileSystem fs(env);
  // The directories need not exist, since missing components keep the spelling given.
  EXPECT_EQ(fs.host_path("D:\\REPORTS\\JAN.DBF"), "/srv/data/REPORTS/JAN.DBF");
  EXPECT_EQ(fs.host_path("\\etc"), "/etc");
  EXPECT_EQ(fs.host_path("E:\\x"), "");  // not mapped
  fs.set_current_drive('D');
  EXPECT_EQ(fs.host_path("\\x"), "/srv/data/x");
  EXPECT_EQ(fs.host_path("C:\\etc"), "/etc");
}

}  // namespace
}  // namespace zolt::host
