/*
 * Runs registered module functions from the command line and turns their failures into
 * Python-style error objects. call_main reads its arguments as either one call or, with --batch,
 * one JSON request per input line, and hands each request to call_function. call_function looks up
 * the module and function in the registry and calls it with sdk::Args built from the JSON. Any
 * exception is caught there and mapped by error_object to {"error": {"type", "message", ...}},
 * with extra fields for the typed exceptions it recognises. Each result or error is printed as one
 * line through call_result_text, and the call exit hooks run once the calls are done; usage errors
 * and unparsable arguments return before them.
 */
#include "host/call.h"

#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "core/feature_status/feature_status.h"
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "host/answer_text.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "sdk/call_exit.h"
#include "sdk/http_exception.h"

namespace host {

namespace {

// Every line this command prints goes through call_result_text by way of this one helper.
std::string call_text(const qov::Json& j) { return call_result_text(j); }

}  // namespace

// Builds the base shape; the exception overload below adds its extra fields under "error" in this
// same object.
qov::Json error_object(const std::string& type, const std::string& message) {
  return qov::Json{{"error", {{"type", type}, {"message", message}}}};
}

// The checks run from the host's typed exceptions down to standard ones, and the first cast that
// succeeds decides the shape. An exception that matches none of them becomes a RuntimeError
// carrying its what() text.
qov::Json error_object(const std::exception& e) {
  if (const auto* h = dynamic_cast<const sdk::HTTPException*>(&e)) {
    qov::Json out = error_object(h->type(), h->what());
    out["error"]["status_code"] = h->status_code;
    out["error"]["detail"] = h->detail;
    // problem is added only when it is set, so a plain HTTP error carries no null problem field.
    if (!h->problem.is_null()) out["error"]["problem"] = h->problem;
    return out;
  }
  if (const auto* f = dynamic_cast<const core::feature_status::FeatureUnavailable*>(&e)) {
    qov::Json out = error_object(f->type(), f->what());
    out["error"]["key"] = f->key;
    out["error"]["status_code"] = f->status_code;
    out["error"]["detail"] = f->detail;
    return out;
  }
  if (const auto* paid = dynamic_cast<const core::gamedev::action_rpg_pack::PaidStepFailed*>(&e)) {
    qov::Json out = error_object(paid->type(), paid->what());
    out["error"]["cost"] = paid->cost;  // what the calls made before the failure cost
    return out;
  }
  if (const auto* py = dynamic_cast<const py::Exception*>(&e)) return error_object(py->type(), py->what());
  // Faults of the module code itself, named as Python would name the same fault.
  if (dynamic_cast<const qov::Json::type_error*>(&e) != nullptr) return error_object("TypeError", e.what());
  // A failed JSON lookup, such as at() on a missing key, is reported as KeyError;
  // std::out_of_range below reports as IndexError instead.
  if (dynamic_cast<const qov::Json::out_of_range*>(&e) != nullptr) return error_object("KeyError", e.what());
  if (dynamic_cast<const qov::Json::parse_error*>(&e) != nullptr) return error_object("ValueError", e.what());
  if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return error_object("ValueError", e.what());
  if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return error_object("IndexError", e.what());
  return error_object("RuntimeError", e.what());
}

// A missing module or function is reported without calling anything, and ok is true only when the
// function returned normally. The catch-all keeps a non-standard throw from escaping into the
// batch loop or the exit code.
CallOutcome call_function(const sdk::Registry& registry, const std::string& module, const std::string& function,
                          qov::Json args) {
  if (!registry.has_module(module)) {
    return {false, error_object("ModuleNotFoundError", "No module named '" + module + "'")};
  }
  const sdk::Function* fn = registry.find(module, function);
  if (fn == nullptr) {
    return {false, error_object("AttributeError", "module '" + module + "' has no attribute '" + function + "'")};
  }
  try {
    // The argument conversion sits inside the try, so a malformed args value is reported like any
    // other failure of the call.
    sdk::Args a = sdk::Args::from_json(std::move(args));
    return {true, (*fn)(a)};
  } catch (const std::exception& e) {
    return {false, error_object(e)};
  } catch (...) {
    return {false, error_object("RuntimeError", "unknown failure")};
  }
}

namespace {

// Each non-blank line is one request and gets exactly one output line, so a caller can pair
// answers with requests by their order. A bad line gets an error object and the loop goes on.
// Lines holding only spaces, tabs or CR produce no output.
void batch(const sdk::Registry& registry, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // A line that is not JSON shows up as a discarded value rather than an exception; the first
    // branch checks for it.
    qov::Json req = qov::parse_json(line);
    CallOutcome o;
    if (req.is_discarded()) {
      o.value = error_object("ValueError", "the line is not valid JSON");
    } else if (!req.is_object() || !req.contains("module") || !req["module"].is_string() ||
               !req.contains("function") || !req["function"].is_string()) {
      o.value = error_object("ValueError", "a line is {\"module\": ..., \"function\": ..., \"args\": ...}");
    } else {
      // args is optional, and without it the function gets null. Moving it out of req avoids
      // copying a large argument record.
      o = call_function(registry, req["module"].get<std::string>(), req["function"].get<std::string>(),
                        req.contains("args") ? std::move(req["args"]) : qov::Json(nullptr));
    }
    // Flushing after each answer lets a process that reads the pipe see it before it sends the
    // next request.
    out << call_text(o.value) << '\n' << std::flush;
  }
}

}  // namespace

int call_main(const sdk::Registry& registry, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err) {
  // --batch must be the only argument; with anything beside it, the single-call form and its usage
  // check apply.
  if (args.size() == 1 && args[0] == "--batch") {
    batch(registry, in, out);
    sdk::run_call_exit_hooks();
    return 0;
  }
  // The exit code is 2 for wrong usage, 1 for a failed call or unparsable arguments, and 0 for
  // success.
  if (args.size() < 2 || args.size() > 3) {
    err << "usage: qov-server call <dotted.module> <function> ['<json arguments>']\n"
           "       qov-server call --batch   (JSON lines {\"module\", \"function\", \"args\"} on standard input)\n";
    return 2;
  }
  qov::Json call_args = nullptr;
  if (args.size() == 3) {
    // Without a third argument the function is called with null arguments.
    call_args = qov::parse_json(args[2]);
    if (call_args.is_discarded()) {
      out << call_text(error_object("ValueError", "the arguments are not valid JSON")) << '\n';
      return 1;
    }
  }
  CallOutcome o = call_function(registry, args[0], args[1], std::move(call_args));
  out << call_text(o.value) << '\n' << std::flush;
  sdk::run_call_exit_hooks();
  return o.ok ? 0 : 1;
}

}  // namespace host
