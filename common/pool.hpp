// The pool allocator: small blocks carved from 810-byte chunks and released
// all at once (the records of a run: string-array element texts), and
// zalloc, the zero-filling allocator with its policy for empty requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zolt::common {

class Messages;

class Pool {
 public:
  static constexpr std::size_t kChunkBytes = 810;

  explicit Pool(Messages* messages = nullptr) : messages_(messages) {}

  // pool_alloc: n zeroed bytes. A request of 0 shows message 181 and gives
  // none; one above 810 bytes comes from the heap; otherwise the first chunk
  // with room serves it, or a new chunk is added.
  void* alloc(std::size_t n);
  // pool_release_all: frees every chunk and heap block; the first chunk is
  // zeroed for reuse.
  void release_all();
  std::size_t chunk_count() const { return 1 + extra_.size(); }
  std::size_t free_in_chunk(std::size_t i) const { return i == 0 ? first_.free : extra_[i - 1]->free; }

 private:
  struct Chunk {
    std::array<std::uint8_t, kChunkBytes> bytes{};
    std::size_t free = kChunkBytes;
  };
  std::uint8_t* take(Chunk& c, std::size_t n);

  Messages* messages_;
  Chunk first_;
  std::vector<std::unique_ptr<Chunk>> extra_;
  std::vector<std::unique_ptr<std::uint8_t[]>> large_;
};

// zalloc: n zeroed bytes from the heap; a request of 0 shows message 181,
// asks for the end of the program with status 1 and gives null.
std::unique_ptr<std::uint8_t[]> zalloc(std::size_t n, Messages& messages);

}  // namespace zolt::common
