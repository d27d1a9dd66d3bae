#include "host/real_memory.hpp"

namespace zolt::host {

RealMemory::RealMemory() : bytes_(kSize, 0) {
  bytes_[kVideoModeAddr] = 3;  // 80 x 25 colour text
  bytes_[kVideoPortAddr] = 0xD4;
  bytes_[kVideoPortAddr + 1] = 0x03;
  bytes_[kModeSelectAddr] = 0x29;  // text, 80 columns, video on, blink
  std::uint8_t* p = page();
  for (std::uint32_t i = 0; i < kPageBytes; i += 2) {
    p[i] = 0x20;
    p[i + 1] = 0x07;
  }
}

void RealMemory::set_blink(bool on) {
  if (on) {
    bytes_[kModeSelectAddr] |= kModeSelectBlink;
  } else {
    bytes_[kModeSelectAddr] &= static_cast<std::uint8_t>(~kModeSelectBlink);
  }
}

}  // namespace zolt::host
