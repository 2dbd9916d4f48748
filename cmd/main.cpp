/*
 * Hands the arguments after the program name to ExecuteProgram and returns its exit code.
 */
#include <string>
#include <vector>

#include "cmd/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qov::cmd::ExecuteProgram(args);
}
