// term_probe: a small program for the terminal tests. It draws a title, a
// box and blinking text, then records every key it reads (its BIOS word and
// Shift bits) in the file named by its argument and on the page. Keys with
// a job: 'q' ends, 's' lends the terminal out and takes it back, 'a' aborts
// (the crash path).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "host/console.hpp"
#include "host/environment.hpp"
#include "host/real_memory.hpp"
#include "host/signals.hpp"

namespace {

using zolt::host::Console;

void put_text(Console& con, int col, int row, std::uint8_t attr, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t* cell = con.page() + ((row * 80 + col + static_cast<int>(i)) * 2);
    cell[0] = static_cast<std::uint8_t>(text[i]);
    cell[1] = attr;
  }
}

void draw(Console& con) {
  put_text(con, 0, 0, 0x1F, std::string(30, ' ') + "ZOLT TERMINAL PROBE" + std::string(31, ' '));
  // A double-line box, 30 wide and 4 high, in yellow on red.
  const int x = 2, y = 2, w = 30, h = 4;
  for (int r = 0; r <= h; ++r) {
    std::string line(static_cast<std::size_t>(w + 1), ' ');
    char left = '\xBA', right = '\xBA', fill = ' ';
    if (r == 0) left = '\xC9', right = '\xBB', fill = '\xCD';
    if (r == h) left = '\xC8', right = '\xBC', fill = '\xCD';
    line.assign(static_cast<std::size_t>(w + 1), fill);
    line.front() = left;
    line.back() = right;
    put_text(con, x, y + r, 0x4E, line);
  }
  put_text(con, x + 2, y + 2, 0x4E, "box glyphs \x01 \xB0\xB1\xB2 \x82t\x82");
  put_text(con, 2, 8, 0x8E, "BLINKING");
  put_text(con, 2, 10, 0x07, "READY");
  con.cursor() = zolt::host::Cursor{20, 12, zolt::host::kCursorUnderline};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: term_probe OUTFILE\n");
    return 1;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "PID %d\n", static_cast<int>(getpid()));
  std::fflush(out);

  zolt::host::RealMemory mem;
  zolt::host::Environment env = zolt::host::Environment::from_process();
  std::string error;
  auto con = zolt::host::make_console(mem, env, error);
  if (!con) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  draw(*con);
  std::fprintf(out, "TERMINAL %d\n", con->is_terminal() ? 1 : 0);
  std::fflush(out);

  int status = 0;
  for (;;) {
    auto key = con->wait_key();
    if (!key) {
      int sig = zolt::host::termination_signal();
      std::fprintf(out, sig != 0 ? "TERM %d\n" : "NO MORE KEYS\n", sig);
      status = sig != 0 ? 128 + sig : 66;
      break;
    }
    char line[40];
    std::snprintf(line, sizeof line, "KEY %04X %u", key->word, key->shift);
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
    put_text(*con, 2, 12, 0x70, line);
    if (key->word == 0x1071) break;  // q
    if (key->word == 0x1E61) std::abort();  // a
    if (key->word == 0x1F73) {  // s
      con->suspend();
      std::fputs("CHILD OUTPUT\n", stdout);
      std::fflush(stdout);
      con->resume();
      std::fprintf(out, "RESUMED\n");
      std::fflush(out);
    }
  }
  con->restore();
  std::fprintf(out, "END\n");
  std::fclose(out);
  return status;
}
