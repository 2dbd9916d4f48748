/*
 * Builds the `qov version` text from the build constants, the compiler macros and the server's
 * build OS and architecture. It also registers a `version` subcommand that writes that text to
 * standard output and always succeeds.
 */
#include "cmd/version.h"

#include <cstdio>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "internal/server/bootstrap.h"
#include "lib/version.h"

namespace qov::cmd {

std::string buildToolchain() {
#if defined(__clang__)
  // Clang is tested first because it also defines __GNUC__ and would otherwise be reported as gcc.
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("gcc ") + __VERSION__;
#else
  return "unknown";
#endif
}

std::string versionText() {
  std::string t;
  t += std::string("qov ") + kVersion + "\n";
  t += std::string("  commit:  ") + kCommit + "\n";
  t += std::string("  built:   ") + kBuildDate + "\n";
  t += "  c++:     " + buildToolchain() + "\n";
  t += "  os/arch: " + std::string(server::BuildOS()) + "/" + std::string(server::BuildArch()) + "\n";
  t += "  A Quell AI product\n";
  return t;
}

void addVersionCommand(Command& root) {
  root.add({
      .use = "version",
      .short_help = "Print the Qov CLI version",
      .args = ArbitraryArgs,
      .run = [](Command&, const Args&) -> qov::Status {
        const std::string t = versionText();
        std::fwrite(t.data(), 1, t.size(), stdout);
        return {};
      },
  });
}

}  // namespace qov::cmd
