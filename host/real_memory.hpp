// The simulated first megabyte of a real-mode PC. PEEK and POKE reach only
// this array, never host memory. The BIOS data area holds the live keyboard
// flags and the video settings; the text page at B800:0000 is the visible
// VideoBuffer that the consoles show.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zolt::host {

inline constexpr std::uint32_t kKbdFlagsAddr = 0x417;    // 0040:0017
inline constexpr std::uint32_t kVideoModeAddr = 0x449;   // 0040:0049
inline constexpr std::uint32_t kVideoPortAddr = 0x463;   // 0040:0063, word
inline constexpr std::uint32_t kModeSelectAddr = 0x465;  // 0040:0065
inline constexpr std::uint32_t kTextPageAddr = 0xB8000;  // B800:0000
inline constexpr std::uint32_t kPageBytes = 4000;        // 80 x 25 cells of char, attribute

// Bits of the keyboard flags byte.
inline constexpr std::uint8_t kFlagRightShift = 0x01;
inline constexpr std::uint8_t kFlagLeftShift = 0x02;
inline constexpr std::uint8_t kFlagScrollLock = 0x10;
inline constexpr std::uint8_t kFlagInsert = 0x80;
// Bit 5 of the mode-select copy: blinking (set) or bright backgrounds.
inline constexpr std::uint8_t kModeSelectBlink = 0x20;

class RealMemory {
 public:
  // Reaches FFFF:FFFF plus the second byte of a word there: no wrap.
  static constexpr std::uint32_t kSize = 0xFFFF * 16 + 0xFFFF + 2;

  RealMemory();

  std::uint8_t peek(std::uint32_t addr) const { return addr < kSize ? bytes_.get()[addr] : 0; }
  void poke(std::uint32_t addr, std::uint8_t v) {
    if (addr < kSize) bytes_.get()[addr] = v;
  }
  std::uint8_t* page() { return bytes_.get() + kTextPageAddr; }
  const std::uint8_t* page() const { return bytes_.get() + kTextPageAddr; }
  std::uint8_t& kbd_flags() { return bytes_.get()[kKbdFlagsAddr]; }
  std::uint8_t kbd_flags() const { return bytes_.get()[kKbdFlagsAddr]; }
  bool blink() const { return (bytes_.get()[kModeSelectAddr] & kModeSelectBlink) != 0; }
  void set_blink(bool on);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // calloc: the untouched part of the megabyte costs nothing.
  std::unique_ptr<std::uint8_t, Free> bytes_;
};

// Address of segment:offset, as the 8086 forms it (no wrap at 1 MB).
constexpr std::uint32_t real_address(std::uint16_t seg, std::uint16_t off) {
  return std::uint32_t{seg} * 16 + off;
}

}  // namespace zolt::host
