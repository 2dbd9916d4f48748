#include <cstdio>

#include "lib/version.h"

int main() {
  std::printf("qov %s\n", qov::kVersion);
  return 0;
}
