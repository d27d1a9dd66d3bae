#include "host/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolt::host {
namespace {

using Kind = KeyMatch::Kind;

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Decodes a whole buffer the way the terminal console does: complete keys
// are taken, dropped bytes skipped, and a partial tail resolved as final.
std::vector<KeyPress> decode_all(std::string_view in) {
  std::vector<KeyPress> keys;
  while (!in.empty()) {
    KeyMatch m = match_key(in, false);
    if (m.kind == Kind::Partial) m = match_key(in, true);
    EXPECT_NE(m.kind, Kind::Partial);
    EXPECT_GE(m.consumed, 1u);
    if (m.kind == Kind::Complete) keys.push_back(m.key);
    in.remove_prefix(std::min(m.consumed, in.size()));
  }
  return keys;
}

TEST(KeyDecoder, CompleteSequencesGiveBiosWords) {
  struct Case {
    const char* bytes;
    std::uint16_t word;
    std::uint8_t shift;
  } cases[] = {
      // characters
      {"a", 0x1E61, 0}, {"A", 0x1E41, 2}, {" ", 0x3920, 0}, {"1", 0x0231, 0}, {"!", 0x0221, 2},
      {"<", 0x333C, 2}, {"\xc3\xa9", 0x0082, 0} /* é */, {"\xe2\x95\x94", 0x00C9, 0} /* ╔ */,
      {"\xe2\x98\xba", 0x0001, 0} /* ☺ types its byte, as in key scripts */,
      // control bytes
      {"\x01", 0x1E01, 0}, {"\x03", 0x2E03, 0} /* Ctrl-C is a key */, {"\x1a", 0x2C1A, 0},
      {"\r", 0x1C0D, 0}, {"\t", 0x0F09, 0}, {"\x7f", 0x0E08, 0}, {"\x08", 0x0E08, 0},
      {"\n", 0x1C0A, 0}, {"" /* NUL */, 0x0300, 0},
      // cursor and editing keys, CSI and SS3 forms
      {"\x1b[A", 0x4800, 0}, {"\x1b[B", 0x5000, 0}, {"\x1b[C", 0x4D00, 0}, {"\x1b[D", 0x4B00, 0},
      {"\x1bOA", 0x4800, 0}, {"\x1bOD", 0x4B00, 0}, {"\x1b[H", 0x4700, 0}, {"\x1b[F", 0x4F00, 0},
      {"\x1bOH", 0x4700, 0}, {"\x1bOF", 0x4F00, 0}, {"\x1b[1~", 0x4700, 0}, {"\x1b[7~", 0x4700, 0},
      {"\x1b[4~", 0x4F00, 0}, {"\x1b[8~", 0x4F00, 0}, {"\x1b[2~", 0x5200, 0}, {"\x1b[3~", 0x5300, 0},
      {"\x1b[5~", 0x4900, 0}, {"\x1b[6~", 0x5100, 0}, {"\x1bOM", 0x1C0D, 0},
      // function keys
      {"\x1bOP", 0x3B00, 0}, {"\x1bOS", 0x3E00, 0}, {"\x1b[11~", 0x3B00, 0}, {"\x1b[15~", 0x3F00, 0},
      {"\x1b[17~", 0x4000, 0}, {"\x1b[21~", 0x4400, 0}, {"\x1b[[A", 0x3B00, 0}, {"\x1b[[E", 0x3F00, 0},
      {"\x1b[1;2P", 0x5400, 2} /* Shift-F1 */, {"\x1b[15;5~", 0x6200, 0} /* Ctrl-F5 */,
      {"\x1b[21;3~", 0x7100, 0} /* Alt-F10 */, {"\x1b[24~", 0x8600, 0},
      // modifiers
      {"\x1b[1;5D", 0x7300, 0}, {"\x1b[1;5C", 0x7400, 0}, {"\x1b[1;5H", 0x7700, 0},
      {"\x1b[1;5F", 0x7500, 0}, {"\x1b[6;5~", 0x7600, 0}, {"\x1b[5;5~", 0x8400, 0},
      {"\x1b[1;2H", 0x4700, 2}, {"\x1b[1;2F", 0x4F00, 2}, {"\x1b[5;2~", 0x4900, 2},
      {"\x1b[6;2~", 0x5100, 2}, {"\x1b[2;2~", 0x5200, 2}, {"\x1b[3;2~", 0x5300, 2},
      {"\x1b[1;2A", 0x4800, 2}, {"\x1b[1;3A", 0x9800, 0}, {"\x1b[1;6D", 0x7300, 2} /* Ctrl-Shift */,
      {"\x1b[1;7D", 0x9B00, 0} /* Ctrl-Alt: Alt wins */, {"\x1bO5C", 0x7400, 0}, {"\x1bOc", 0x7400, 0},
      {"\x1b[a", 0x4800, 2}, {"\x1b[7^", 0x7700, 0}, {"\x1b[3$", 0x5300, 2},
      {"\x1b[Z", 0x0F00, 2},
      // Enter, Tab and letters reported with modifiers
      {"\x1b[13;5u", 0x1C0A, 0}, {"\x1b[27;5;13~", 0x1C0A, 0}, {"\x1b[13;2u", 0x1C0D, 2},
      {"\x1b[27;2;13~", 0x1C0D, 2}, {"\x1b[13;3u", 0x1C00, 0}, {"\x1b[9;2u", 0x0F00, 2},
      {"\x1b[27u", 0x011B, 0}, {"\x1b[127u", 0x0E08, 0}, {"\x1b[99;5u", 0x2E03, 0},
      {"\x1b[109;5u", 0x320D, 0} /* Ctrl-M told from Enter */, {"\x1b[100;3u", 0x2000, 0},
      {"\x1b[97;2u", 0x1E41, 2}, {"\x1b[97:65;2u", 0x1E41, 2}, {"\x1b[233u", 0x0082, 0},
      // Alt as an Esc prefix
      {"\x1b" "d", 0x2000, 0}, {"\x1bx", 0x2D00, 0}, {"\x1bX", 0x2D00, 2}, {"\x1b" "1", 0x7800, 0},
      {"\x1b" "0", 0x8100, 0}, {"\x1b=", 0x8300, 0}, {"\x1b\r", 0x1C00, 0}, {"\x1b\x7f", 0x0E00, 0},
  };
  for (const Case& c : cases) {
    std::string in = c.bytes[0] == '\0' ? std::string("\0", 1) : std::string(c.bytes);
    KeyMatch m = match_key(in, false);
    ASSERT_EQ(m.kind, Kind::Complete) << hex(in);
    EXPECT_EQ(m.consumed, in.size()) << hex(in);
    EXPECT_EQ(m.key.word, c.word) << hex(in) << std::hex << " got 0x" << m.key.word;
    EXPECT_EQ(m.key.shift, c.shift) << hex(in);
  }
}

TEST(KeyDecoder, PrefixesArePartialUntilFinal) {
  // Every proper prefix of a sequence waits for more bytes.
  for (std::string seq : {"\x1b[1;5C", "\x1b[15;2~", "\x1bOP", "\x1b[[A", "\x1b[27;5;13~", "\xe2\x95\x94"}) {
    for (std::size_t n = 1; n < seq.size(); ++n) {
      EXPECT_EQ(match_key(seq.substr(0, n), false).kind, Kind::Partial) << hex(seq.substr(0, n));
      EXPECT_NE(match_key(seq.substr(0, n), true).kind, Kind::Partial) << hex(seq.substr(0, n));
    }
  }
}

TEST(KeyDecoder, LoneEscAndItsNeighbours) {
  // Alone, Esc waits; after the timeout it is the Esc key.
  EXPECT_EQ(match_key("\x1b", false).kind, Kind::Partial);
  KeyMatch esc = match_key("\x1b", true);
  ASSERT_EQ(esc.kind, Kind::Complete);
  EXPECT_EQ(esc.key.word, 0x011B);
  // Esc '[' and Esc 'O' with nothing after them are Alt keys.
  EXPECT_EQ(match_key("\x1b[", true).key.word, 0x1A00);
  EXPECT_EQ(match_key("\x1bO", true).key.word, 0x1800);
  // Two quick presses of Esc stay two Esc keys, and Esc before a sequence
  // leaves the sequence intact.
  auto keys = decode_all("\x1b\x1b");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].word, 0x011B);
  EXPECT_EQ(keys[1].word, 0x011B);
  keys = decode_all("\x1b\x1b[A");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].word, 0x011B);
  EXPECT_EQ(keys[1].word, 0x4800);
}

TEST(KeyDecoder, UnknownInputIsDroppedNotGuessed) {
  struct Case {
    std::string bytes;
    std::size_t consumed;
  } cases[] = {
      {"\x1b[?1;2c", 7},   // a device attribute report
      {"\x1b[200~", 6},    // bracketed paste marker
      {"\x1b[1;5E", 6},    // keypad 5
      {"\x1b[99~", 5},     // unknown editing key
      {"\x1b[12\x1b", 4},  // cut off by the next Esc: the Esc starts afresh
      {"\x80", 1},         // stray continuation byte
      {"\xff", 1},
      {"\xe2\x28\xa1", 1},  // bad continuation
      {"\xe4\xb8\xad", 3},  // a character code page 437 does not have
      {"\x1b[57399u", 8},   // a key the keyboard does not have
  };
  for (const Case& c : cases) {
    KeyMatch m = match_key(c.bytes, false);
    EXPECT_EQ(m.kind, Kind::NotMine) << hex(c.bytes);
    EXPECT_EQ(m.consumed, c.consumed) << hex(c.bytes);
  }
  // A sequence that never ends is dropped once it is too long for any key.
  std::string endless = "\x1b[" + std::string(40, '1');
  EXPECT_EQ(match_key(endless, false).kind, Kind::NotMine);
  // A cut sequence after the timeout is dropped whole.
  KeyMatch cut = match_key("\x1b[1;5", true);
  EXPECT_EQ(cut.kind, Kind::NotMine);
  EXPECT_EQ(cut.consumed, 5u);
}

TEST(KeyDecoder, BurstsOfInputSplitIntoKeys) {
  auto keys = decode_all("ab\x1b[A\r\xc3\xa9\x1bOP\x1b[1;5C\x03");
  std::vector<std::uint16_t> words;
  for (const KeyPress& k : keys) words.push_back(k.word);
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0x1E61, 0x3062, 0x4800, 0x1C0D, 0x0082, 0x3B00, 0x7400, 0x2E03}));
}

}  // namespace
}  // namespace zolt::host
