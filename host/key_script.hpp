// Key scripts: the text form of a user's typing for the headless console.
// Characters type themselves (UTF-8 beyond ASCII types its code page 437
// byte), line ends are ignored, <name> is a named key or a directive:
// <Ahead> (the next key is typed ahead), <Snap> (dump a frame at the next
// wait), <ScrollLock> (toggle Scroll Lock), <#n> (a raw BIOS key word).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

struct ScriptItem {
  enum class Type : std::uint8_t { Key, Ahead, Snap, ScrollLock };
  Type type = Type::Key;
  std::uint16_t word = 0;  // BIOS key word for Type::Key
  std::uint8_t shift = 0;  // Shift bits held for Type::Key
};

// Parses a whole script. On an unknown <name> or a '<' without '>', returns
// none and sets `error` to a message naming the offending text.
std::optional<std::vector<ScriptItem>> parse_key_script(std::string_view text, std::string& error);

// The BIOS key word that typing byte `ch` (code page 437) produces: the US
// keyboard's scan code with the character, scan code 0 beyond ASCII.
std::uint16_t bios_word_for_char(std::uint8_t ch);

// The key in script syntax, so that parsing it gives the key back: a
// character that types itself (as UTF-8 beyond ASCII, "<lt>" for "<"), a
// named key ("<Enter>", "<S-Del>", "<F1>", "<C-A>", "<A-X>"), else the word
// itself ("<#0x4D00>"; Shift bits the syntax cannot name are lost).
std::string key_script_text(std::uint16_t word, std::uint8_t shift);

// The BIOS word and Shift bits of a named key ("Enter", "C-Home", "A-X", …),
// name compared without regard to case; none when unknown.
std::optional<ScriptItem> named_key(std::string_view name);

}  // namespace zolt::host
