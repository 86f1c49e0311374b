#include <cstdio>

int main() {
  std::puts("tq");
  return 0;
}
