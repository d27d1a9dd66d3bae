#include <gtest/gtest.h>

#include "common/machine.hpp"
#include "common/pool.hpp"

namespace zolt::common {
namespace {

TEST(Pool, ChunksServeFirstFitAndLargeRequestsGoToTheHeap) {
  Pool pool;
  EXPECT_NE(pool.alloc(810), nullptr);  // exactly a chunk: from the pool
  EXPECT_EQ(pool.free_in_chunk(0), 0u);
  EXPECT_NE(pool.alloc(811), nullptr);  // one more byte: from the heap
  EXPECT_EQ(pool.chunk_count(), 1u);
  pool.release_all();
  pool.alloc(410);  // the only chunk has 400 bytes left
  pool.alloc(500);  // opens a second chunk
  EXPECT_EQ(pool.chunk_count(), 2u);
  pool.alloc(300);  // and this fits the first one again
  EXPECT_EQ(pool.free_in_chunk(0), 100u);
  EXPECT_EQ(pool.free_in_chunk(1), 310u);
  auto* p = static_cast<std::uint8_t*>(pool.alloc(5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
}

TEST(Pool, EmptyRequests) {
  auto m = Machine::headless("");
  m->messages.display = false;
  Pool pool(&m->messages);
  EXPECT_EQ(pool.alloc(0), nullptr);
  EXPECT_EQ(m->messages.last_number, 181);
  EXPECT_FALSE(m->end.requested());  // the pool's empty request goes on
  m->messages.clear();
  EXPECT_EQ(zalloc(0, m->messages), nullptr);
  EXPECT_EQ(m->messages.last_number, 181);
  EXPECT_EQ(m->end.status(), 1);  // zalloc's asks for the end
}

}  // namespace
}  // namespace zolt::common
