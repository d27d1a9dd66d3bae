// The baseline of the start-up benchmark: a C++ hello-world process.
#include <cstdio>

int main() {
  std::puts("hello, world");
  return 0;
}
