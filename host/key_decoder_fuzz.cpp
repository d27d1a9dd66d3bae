// Feeds arbitrary terminal input to the key decoder, split at every point a
// read could split it, and checks that decoding always moves on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zolt::host::KeyMatch;
  std::string all(reinterpret_cast<const char*>(data), size);
  // First byte chooses where the input arrives in two reads.
  std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  std::string buf;
  for (int round = 0; round < 2; ++round) {
    buf += round == 0 ? all.substr(0, split) : all.substr(split);
    bool final = round == 1;
    while (!buf.empty()) {
      KeyMatch m = zolt::host::match_key(buf, final);
      if (m.kind == KeyMatch::Kind::Partial) {
        if (final) std::abort();  // a final answer is never partial
        break;
      }
      if (m.consumed == 0 || m.consumed > buf.size()) std::abort();
      buf.erase(0, m.consumed);
    }
  }
  if (!buf.empty()) std::abort();
  return 0;
}
