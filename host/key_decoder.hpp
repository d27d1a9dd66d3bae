// The key decoder: a pure matcher from the bytes a terminal sends for one key
// press to the BIOS key word (scan code, character) and Shift bits that a PC
// keyboard gives for it. It knows xterm-style CSI and SS3 sequences with
// modifier parameters, CSI u and modifyOtherKeys reports, Alt as an Esc
// prefix, control bytes, and UTF-8 characters (as their code page 437 byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/console.hpp"

namespace zolt::host {

// How long the reader waits after an Esc for the rest of a sequence before
// it takes the Esc as the Esc key.
inline constexpr int kEscTimeoutMs = 40;

struct KeyMatch {
  enum class Kind : std::uint8_t {
    Complete,  // `key` is the key; it used the first `consumed` bytes
    Partial,   // the bytes begin a longer sequence: ask again with more
    NotMine,   // the first `consumed` bytes are no key and are dropped
  };
  Kind kind = Kind::NotMine;
  KeyPress key;
  std::size_t consumed = 0;
};

// Matches the key at the start of `in`, which is not empty. `final` says no
// more bytes came within the Esc timeout: then the answer is never Partial
// (a lone Esc is the Esc key, Esc '[' and Esc 'O' are Alt-[ and Alt-O, a
// sequence cut short is dropped). Unknown sequences, stray bytes and
// characters without a code page 437 byte are NotMine, never a key.
KeyMatch match_key(std::string_view in, bool final);

}  // namespace zolt::host
