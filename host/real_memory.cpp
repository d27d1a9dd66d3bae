#include "host/real_memory.hpp"

namespace zolt::host {

RealMemory::RealMemory() : bytes_(static_cast<std::uint8_t*>(std::calloc(kSize, 1))) {
  if (!bytes_) std::abort();  // a megabyte must be had
  std::uint8_t* b = bytes_.get();
  b[kVideoModeAddr] = 3;  // 80 x 25 colour text
  b[kVideoPortAddr] = 0xD4;
  b[kVideoPortAddr + 1] = 0x03;
  b[kModeSelectAddr] = 0x29;  // text, 80 columns, video on, blink
  std::uint8_t* p = page();
  for (std::uint32_t i = 0; i < kPageBytes; i += 2) {
    p[i] = 0x20;
    p[i + 1] = 0x07;
  }
}

void RealMemory::set_blink(bool on) {
  std::uint8_t& mode = bytes_.get()[kModeSelectAddr];
  mode = on ? static_cast<std::uint8_t>(mode | kModeSelectBlink) : static_cast<std::uint8_t>(mode & ~kModeSelectBlink);
}

}  // namespace zolt::host
