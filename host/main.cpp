#include <cstdio>

#include "lib/version.h"

int main() {
  std::printf("qov-server %s\n", qov::kVersion);
  return 0;
}
