// qov-server: the local server host of Qov.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sdk/registry.h"
#include "host/call.h"
#include "host/client_keys.h"
#include "host/home.h"
#include "host/hub.h"
#include "host/modules.h"
#include "host/router.h"
#include "host/serve.h"
#include "lib/version.h"

namespace {

// Printed to stderr with exit status 2 whenever the command line fits no known form, and to stdout
// with status 0 for help.
const char* kUsage =
    "usage: qov-server <command>\n"
    "\n"
    "  serve                               run the local server (HOST, QOV_PORT, QOV_HOME)\n"
    "  call <dotted.module> <function> ['<json>']\n"
    "                                      call a module function and print its JSON result\n"
    "  call --batch                        the same for JSON lines {\"module\", \"function\", \"args\"} on stdin\n"
    "  tool <name> [options]               run one of the building agent's tools in the current folder\n"
    "                                      (qov_image, qov_animate, qov_backend, qov_payments, qov_ask; --help for each)\n"
    "  keys list                           client keys and the requests waiting for approval\n"
    "  keys approve <request id or code> [--other-user]\n"
    "                                      allow a program that asked for a client key (--other-user: one that\n"
    "                                      runs as another user)\n"
    "  keys deny <request id or code>      refuse it\n"
    "  keys revoke <key id>                withdraw a client key\n"
    "  version                             print the version\n";

// Each keys form needs an exact argument count: "keys list extra", for example, matches nothing
// and ends in the usage text with status 2.
int keys_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    // Built inside the try block, so a failure to open the client keys of the runtime home is
    // reported with status 1 rather than escaping main.
    host::ClientKeys keys(host::runtime_home());
    const std::string& what = args[0];
    if (what == "list" && args.size() == 1) {
      auto requests = keys.requests();
      std::cout << "Requests:\n";
      if (requests.empty()) std::cout << "  (none)\n";
      for (const auto& r : requests) {
        std::cout << "  " << r.id << "  code " << r.code << "  " << r.status << "  \"" << host::display_name(r.name)
                  << "\"  " << r.created_at << "  from " << host::ClientKeys::describe_peer(r.peer) << "\n";
        // The warning is shown only while such a request is still pending.
        if (r.other_user && r.status == "pending") {
          std::cout << "    warning: not asked by you: approving gives " << host::ClientKeys::describe_peer(r.peer)
                    << " a key to your server\n";
        }
      }
      auto list = keys.keys();
      std::cout << "Keys:\n";
      if (list.empty()) std::cout << "  (none)\n";
      for (const auto& k : list) {
        std::cout << "  " << k.id << "  \"" << host::display_name(k.name) << "\"  created " << k.created_at;
        if (!k.last_used_at.empty()) std::cout << "  last used " << k.last_used_at;
        if (!k.revoked_at.empty()) std::cout << "  revoked " << k.revoked_at;
        std::cout << "\n";
      }
      return 0;
    }
    // True only for exactly three arguments with the flag third. "deny <id> --other-user" has
    // three arguments but other_user is false, so it fails the count check and gets the usage
    // text.
    const bool other_user = what == "approve" && args.size() == 3 && args[2] == "--other-user";
    if ((what == "approve" || what == "deny") && (args.size() == 2 || other_user)) {
      std::string peer;
      // decide fills peer, which only the OtherUser message reads.
      switch (keys.decide(args[1], what == "approve", other_user, &peer)) {
        case host::ClientKeys::Decision::Done:
          break;
        case host::ClientKeys::Decision::NoMatch:
          std::cerr << "no waiting request matches " << args[1] << " (see: qov-server keys list)\n";
          return 1;
        // The request came from another user and --other-user was not given; the message tells the
        // user the exact command that approves it anyway.
        case host::ClientKeys::Decision::OtherUser:
          std::cerr << "request " << args[1] << " was not made by you but by "
                    << host::ClientKeys::describe_peer(peer)
                    << ": a program of that user may be relaying it. Approve it only if you mean to give that user"
                       " a key to your server: qov-server keys approve "
                    << args[1] << " --other-user\n";
          return 1;
      }
      // The "next poll" wording is printed only for an approval.
      std::cout << (what == "approve" ? "Approved " : "Denied ") << args[1]
                << (what == "approve" ? "; the program gets its key at its next poll.\n" : ".\n");
      return 0;
    }
    if (what == "revoke" && args.size() == 2) {
      // false when no active key has that id.
      if (!keys.revoke(args[1])) {
        std::cerr << "no active key has the id " << args[1] << " (see: qov-server keys list)\n";
        return 1;
      }
      std::cout << "Revoked " << args[1] << ".\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "qov-server keys: " << e.what() << "\n";
    return 1;
  }
  // Reached for an unknown keys subcommand or a known one with the wrong number of arguments.
  std::cerr << kUsage;
  return 2;
}

// The server's modules in this process's registry, for the commands that call them.
struct LoadedModules {
  // Set in the constructor body, after modules exists. The openapi lambda reads modules through it
  // at call time, so the document can only be built once construction is done.
  const host::Modules* self = nullptr;
  // Each call builds a fresh route table from every module's routes and returns its OpenAPI
  // document titled "Qov" with the build's version.
  host::Modules modules{host::runtime_home(), &host::Hub::instance(), [this] {
                          host::Routes routes;
                          self->add_routes(routes);
                          return routes.openapi("Qov", qov::kVersion);
                        }};
  // The registry loads modules on demand through this object. The Modules destructor removes those
  // hooks, so a LoadedModules must stay in scope until the last call returns.
  LoadedModules() {
    self = &modules;
    modules.register_on_demand(sdk::Registry::instance());
  }
};

// `qov-server tool <name> [options]`: the tool prints what it made, or why not, and exits with its own status.
int tool_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Kept alive for the whole call below, so the registry can load the module that runs the tool.
  LoadedModules loaded;
  std::error_code ec;
  // The error_code form reports a failure in ec instead of throwing.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    std::cerr << "qov-server tool: the current folder cannot be read: " << ec.message() << "\n";
    return 1;
  }
  // Everything after the tool name is passed on untouched as the tool's options.
  const std::vector<std::string> options(args.begin() + 1, args.end());
  // The run function gets one JSON array: the tool name, its options and the current folder as
  // text.
  const host::CallOutcome outcome = host::call_function(sdk::Registry::instance(), "core.assistant.agent_tools", "run",
                                                        qov::Json::array({args[0], options, cwd.string()}));
  // On failure, outcome.value holds the error, printed as compact JSON.
  if (!outcome.ok) {
    std::cerr << "qov-server tool: " << outcome.value.dump() << "\n";
    return 1;
  }
  // Missing "out" or "err" prints nothing. A missing "exit" makes the process end with status 1.
  std::cout << outcome.value.value("out", "");
  std::cerr << outcome.value.value("err", "");
  return outcome.value.value("exit", 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], the program's own name.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // serve takes no arguments: "serve x" falls through to the usage text.
  if (cmd == "serve" && rest.empty()) return host::serve_main();
  if (cmd == "call") {
    // A module that reads the host's OpenAPI document gets the document of the modules' routes, made when asked.
    LoadedModules loaded;
    // loaded lives until call_main returns, which covers both single calls and --batch.
    return host::call_main(sdk::Registry::instance(), rest, std::cin, std::cout, std::cerr);
  }
  if (cmd == "keys") return keys_main(rest);
  if (cmd == "tool") return tool_main(rest);
  if (cmd == "version" || cmd == "--version") {
    std::cout << "qov-server " << qov::kVersion << " (" << qov::kCommit << ", " << qov::kBuildDate << ")\n";
    return 0;
  }
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    std::cout << kUsage;
    return 0;
  }
  // Any other command, including an empty string, ends here with status 2.
  std::cerr << kUsage;
  return 2;
}
