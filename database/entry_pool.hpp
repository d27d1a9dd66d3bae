// The engine's tables (open data files, open index files, block buffers):
// EntryPools of numbered slots that grow in steps and thread their entries
// into doubly linked lists (-1 ends a list; several lists may share a pool).
// Freed slots are reused, the most recently freed first. Growing moves the
// entries, so owners hold slot numbers, never addresses across a take().
// Also the engine's in-place sort, whose exact exchange order decides where
// equal keys end up after an index rebuild.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/engine_messages.hpp"

namespace zolt::db {

// Slot numbers are signed 16-bit words on the lists.
inline constexpr int kPoolMaxEntries = 32767;

template <class T>
class EntryPool {
 public:
  // entrypool_create: `count` free slots, growing by `grow` (values below 1
  // become 1). More than kPoolMaxEntries slots: 734 "!createblk", fatal.
  EntryPool(common::Messages& messages, int count, int grow) : messages_(&messages) {
    count = std::max(count, 1);
    grow_ = std::max(grow, 1);
    if (count > kPoolMaxEntries) engine_report(*messages_, kEngineAllocation, {"!createblk"});
    slots_.resize(static_cast<std::size_t>(count));
    count_ = count;
    for (int k = 0; k < count; ++k) slot(k).next = k + 1;
  }

  int count() const { return count_; }
  int step() const { return grow_; }
  // The first free slot; count() or more when none is free.
  int first_free() const { return first_free_; }
  bool in_use(int s) const { return static_cast<unsigned>(s) < static_cast<unsigned>(count_) && slot(s).used; }

  // entrypool_take: a fresh entry (value-initialised) linked behind `after`
  // (-1: on a list of its own). Grows the pool when no slot is free; past
  // kPoolMaxEntries slots that is 734 "createblk", fatal.
  int take(int after) {
    if (first_free_ >= count()) {
      int old = count();
      int grown = old + grow_;
      if (grown > kPoolMaxEntries) engine_report(*messages_, kEngineAllocation, {"createblk"});
      slots_.resize(static_cast<std::size_t>(grown));
      count_ = grown;
      for (int k = old; k < grown; ++k) slot(k).next = k + 1;
    }
    int s = first_free_;
    Slot& e = slot(s);
    first_free_ = e.next;
    e.used = true;
    e.value = T{};
    e.prev = e.next = -1;
    if (after >= 0) link_behind(after, s);
    return s;
  }

  // entrypool_free: unlinks `s` and returns its slot to the free chain.
  // Returns its former prev, else its former next, else -1. A slot that is
  // not in use is an inconsistency: 735 "free_blk", fatal, and -1.
  int free(int s) {
    if (!in_use(s)) {
      engine_report(*messages_, kEngineInternal, {"free_blk"});  // asks for the end of the program
      return -1;
    }
    int result = detach(s);
    Slot& e = slot(s);
    e.used = false;
    e.value = T{};
    e.next = first_free_;
    first_free_ = s;
    return result;
  }

  // entrypool_unlink: like free(), but `s` stays allocated with both links
  // -1. -1 for s < 0.
  int unlink(int s) {
    if (s < 0) return -1;
    int result = detach(s);
    slot(s).next = slot(s).prev = -1;
    return result;
  }

  // entrypool_link: b behind a (in front of a with `before`); returns b.
  // Nothing happens when a == b or b < 0. b's old neighbours are not
  // touched: callers unlink b first.
  int link(int a, int b, bool before) {
    if (a == b || b < 0) return b;
    if (before && a >= 0) {
      link_behind(a, b);
      unlink(a);
      link_behind(b, a);
      return b;
    }
    if (a < 0) {
      slot(b).prev = a;
      slot(b).next = -1;
      return b;
    }
    link_behind(a, b);
    return b;
  }

  int next(int s) const { return slot(s).next; }
  int prev(int s) const { return slot(s).prev; }
  T& operator[](int s) { return slot(s).value; }
  const T& operator[](int s) const { return slot(s).value; }

 private:
  struct Slot {
    int next = 0;  // the next entry of its list, or of the free chain
    int prev = -1;
    bool used = false;
    T value{};
  };

  Slot& slot(int s) { return slots_[static_cast<std::size_t>(s)]; }
  const Slot& slot(int s) const { return slots_[static_cast<std::size_t>(s)]; }

  void link_behind(int a, int b) {
    Slot& sb = slot(b);
    sb.prev = a;
    sb.next = slot(a).next;
    slot(a).next = b;
    if (sb.next >= 0) slot(sb.next).prev = b;
  }

  // Joins s's neighbours; returns its prev, else its next.
  int detach(int s) {
    Slot& e = slot(s);
    if (e.next >= 0) slot(e.next).prev = e.prev;
    if (e.prev >= 0) {
      slot(e.prev).next = e.next;
      return e.prev;
    }
    return e.next;
  }

  common::Messages* messages_;
  std::vector<Slot> slots_;
  int count_ = 0;  // slots_.size(), asked on every look at an entry
  int first_free_ = 0;
  int grow_ = 1;
};

// sort_items: sorts `n` items from `a` in place; cmp(x, y) answers
// negative, zero or positive. The exchanges follow one fixed procedure
// (median of three, then a partition that exchanges only on a positive
// answer), so items that compare equal end up in a fixed order, and two
// arrays whose comparisons answer alike end up in the same permutation.
// Recursion goes into the smaller part only. `items` says where the item k
// places from a pointer is (at), how many places lie between two pointers
// (between), and exchanges two items.
template <class Items, class Ptr, class Compare>
void sort_items(const Items& items, Ptr a, std::size_t n, Compare cmp) {
  auto at = [&](Ptr base, std::ptrdiff_t k) { return items.at(base, k); };
  while (true) {
    if (n < 3) {
      if (n == 2 && cmp(at(a, 0), at(a, 1)) > 0) items.exchange(at(a, 0), at(a, 1));
      return;
    }
    Ptr last = at(a, static_cast<std::ptrdiff_t>(n - 1));
    Ptr mid = at(a, static_cast<std::ptrdiff_t>(n / 2));
    if (cmp(mid, last) > 0) items.exchange(mid, last);
    if (cmp(mid, a) > 0) {
      items.exchange(mid, a);
    } else if (cmp(a, last) > 0) {
      items.exchange(a, last);
    }
    if (n == 3) {
      items.exchange(a, mid);
      return;
    }
    Ptr i = at(a, 1);
    Ptr j = last;
    while (i < j) {
      if (cmp(i, a) < 0) {
        i = at(i, 1);
        continue;
      }
      while (true) {
        if (cmp(a, j) > 0) {
          items.exchange(i, j);
          j = at(j, -1);
          i = at(i, 1);
          break;
        }
        j = at(j, -1);
        if (!(i < j)) break;
      }
    }
    if (cmp(i, a) < 0) items.exchange(i, a);
    std::size_t k = items.between(a, i);
    // The part from i (n - k entries) and the part from a (k entries) are
    // disjoint, so sorting them in either order gives the same result.
    if (n - k <= k) {
      sort_items(items, i, n - k, cmp);
      n = k;
    } else {
      sort_items(items, a, k, cmp);
      a = i;
      n = n - k;
    }
  }
}

// Items of a C++ type, exchanged as wholes.
template <class T>
struct TypedItems {
  T* at(T* p, std::ptrdiff_t k) const { return p + k; }
  std::size_t between(const T* a, const T* b) const { return static_cast<std::size_t>(b - a); }
  void exchange(T* x, T* y) const {
    if (x != y) std::swap(*x, *y);
  }
};

// Entries of `w` bytes.
struct ByteEntries {
  std::size_t w;
  std::uint8_t* at(std::uint8_t* p, std::ptrdiff_t k) const { return p + k * static_cast<std::ptrdiff_t>(w); }
  std::size_t between(const std::uint8_t* a, const std::uint8_t* b) const {
    return static_cast<std::size_t>(b - a) / w;
  }
  void exchange(std::uint8_t* x, std::uint8_t* y) const {
    if (x == y) return;
    std::size_t k = 0;
    for (; k + 8 <= w; k += 8) {  // a word at a time, the rest bytewise
      std::uint64_t p, q;
      std::memcpy(&p, x + k, 8);
      std::memcpy(&q, y + k, 8);
      std::memcpy(x + k, &q, 8);
      std::memcpy(y + k, &p, 8);
    }
    std::swap_ranges(x + k, x + w, y + k);
  }
};

// sort_entries: sort_items over `n` entries of `w` bytes at `a`; cmp gets
// pointers to two entries.
template <class Compare>
void sort_entries(std::uint8_t* a, std::size_t n, std::size_t w, Compare cmp) {
  sort_items(ByteEntries{w}, a, n, cmp);
}

}  // namespace zolt::db
