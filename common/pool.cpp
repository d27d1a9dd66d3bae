/*
 * Pool::alloc hands out zeroed memory that stays valid until release_all, carving small requests
 * from chunks front to back and giving larger ones a block each.
 */
#include "common/pool.hpp"

#include "common/messages.hpp"

namespace zolt::common {

// The used part lies in front: with 400 bytes free the block starts at offset 410. The caller
// checks first that n fits, or free would wrap.
std::uint8_t* Pool::take(Chunk& c, std::size_t n) {
  std::uint8_t* p = c.bytes.data() + (kChunkBytes - c.free);
  c.free -= n;
  return p;
}

void* Pool::alloc(std::size_t n) {
  if (n == 0) {
    if (messages_ != nullptr) messages_->raise_system_message(181);
    return nullptr;
  }
  if (n > kChunkBytes) {
    large_.push_back(std::make_unique<std::uint8_t[]>(n));
    return large_.back().get();
  }
  if (first_.free >= n) return take(first_, n);
  for (auto& c : extra_) {
    if (c->free >= n) return take(*c, n);
  }
  extra_.push_back(std::make_unique<Chunk>());
  return take(*extra_.back(), n);
}

void Pool::release_all() {
  extra_.clear();
  large_.clear();
  first_ = Chunk{};
}

std::unique_ptr<std::uint8_t[]> zalloc(std::size_t n, Messages& messages) {
  if (n == 0) {
    messages.raise_system_message(181);
    messages.end.request(1);
    return nullptr;
  }
  return std::make_unique<std::uint8_t[]>(n);
}

}  // namespace zolt::common
