// `qov-server call`: calls a registered module function in this process and prints its JSON result.
//
//   qov-server call <dotted.module> <function> ['<json>']   arguments: an array (positional) or object (keywords)
//   qov-server call --batch                                  JSON lines {"module", "function", "args"} on stdin
//
// A result is printed as one line of JSON. A failure prints {"error": {"type": <Python exception name>,
// "message": ..., ...}}; the single form then exits 1, the batch form goes on with the next line (and exits 0).
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/registry.h"

namespace host {

// {"error": {"type": ..., "message": ..., ...}} for an exception a module raised.
qov::Json error_object(const std::exception& e);
qov::Json error_object(const std::string& type, const std::string& message);

struct CallOutcome {
  bool ok = false;
  qov::Json value;  // the result, or the error object
};

// Looks up `module`.`function` in `registry` and calls it with `args` (array, object or null). The arguments are
// taken by value: a caller done with them moves them in, and a large record is never copied.
CallOutcome call_function(const sdk::Registry& registry, const std::string& module, const std::string& function,
                          qov::Json args);

// The `call` command (arguments after "call"). Returns the exit code.
int call_main(const sdk::Registry& registry, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err);

}  // namespace host
