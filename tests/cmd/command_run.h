// One command line run through a fresh command tree, as the program runs it, with what it printed on standard output.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/root.h"
#include "tests/support/scoped_env.h"

namespace qov::testing {

struct CommandRan {
  std::string out;
  std::optional<Error> error;
};

// Runs `args` (without the program's name) with no client key asked for; `extend` may add commands to the tree
// before the help groups are given out.
inline CommandRan run_command(const std::vector<std::string>& args,
                              const std::function<void(cmd::Command&)>& extend = nullptr) {
  ScopedEnv no_key("QOV_NO_CLIENT_KEY", std::string("1"));
  auto root = cmd::NewRootCommand();
  if (extend) extend(*root);
  cmd::groupCommands(*root);
  cmd::StdoutCapture capture;
  EXPECT_TRUE(capture.start().ok());
  cmd::Outcome o = root->execute(args);
  return {capture.finish(), o.error};
}

}  // namespace qov::testing
