/*
 * Implements the context accessors, the binding of a module's functions into the registry, and two
 * process-wide hook lists: stop hooks and serve checks. Each list is a function-local static
 * vector with its own mutex. Registering appends under the lock. Running swaps the whole list out
 * under the lock and calls the hooks after releasing it, so a hook may register another without
 * deadlock and each registration runs at most once. Stop hooks run newest first, and a throwing
 * one is logged and passed over; a throwing serve check ends the run.
 */
#include "sdk/module.h"

#include <mutex>
#include <vector>

#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/database.h"

namespace sdk {

std::shared_ptr<Database> ModuleContext::database() const {
  // The check comes before any use of `databases`, so a context without databases fails with a
  // Python-style error instead of a null dereference.
  if (!databases) throw py::RuntimeError("the module " + module + " was given no database");
  return databases->main();
}

std::shared_ptr<Database> ModuleContext::database(const std::filesystem::path& file) const {
  if (!databases) throw py::RuntimeError("the module " + module + " was given no database");
  return databases->open(file);
}

void register_module(Registry& registry, const Module& module, const ModuleContext& context) {
  for (const auto& f : module.functions) {
    // The lambda holds its own copies of `call` and `context`, so the registered entry does not
    // depend on the lifetime of `module` or of the caller's context.
    registry.add(module.name, f.name, [call = f.call, context](const Args& args) { return call(context, args); });
  }
}

namespace {
// Function-local statics are built on first use, so a hook can be registered from any translation
// unit whatever the static initialisation order.
std::mutex& stop_hooks_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::function<void()>>& stop_hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

void on_host_stop(std::function<void()> hook) {
  std::lock_guard lock(stop_hooks_mu());
  stop_hooks().push_back(std::move(hook));
}

namespace {
std::mutex& serve_checks_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::function<void()>>& serve_checks() {
  static std::vector<std::function<void()>> checks;
  return checks;
}
}  // namespace

void on_serve_check(std::function<void()> check) {
  std::lock_guard lock(serve_checks_mu());
  serve_checks().push_back(std::move(check));
}

void run_serve_checks() {
  std::vector<std::function<void()>> checks;
  {
    std::lock_guard lock(serve_checks_mu());
    // Swapping leaves the global list empty. A second run finds nothing, and checks registered
    // while these run wait for the next run.
    checks.swap(serve_checks());
  }
  for (const auto& check : checks) check();
}

void run_host_stop_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(stop_hooks_mu());
    hooks.swap(stop_hooks());
  }
  // Walking backwards runs the hook registered last first. For hooks A then B, B runs before A.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {
      // Catching per hook lets the remaining hooks still run after one fails.
      qov::log::get("qov.host").error("a stop hook failed: " + describe_error(e));
    }
  }
}

std::string describe_error(const std::exception& e) {
  // A Python-style exception gets its "ValueError: ..." form; any other exception gives what()
  // unchanged.
  if (const auto* pe = dynamic_cast<const py::Exception*>(&e)) return py::describe(*pe);
  return e.what();
}

ModuleContext standalone_context(const std::string& module, const std::filesystem::path& runtime_home,
                                 Publisher* publisher) {
  ModuleContext ctx;
  ctx.module = module;
  // Databases open lazily under runtime_home/data, matching the host's layout.
  ctx.databases = std::make_shared<Databases>(runtime_home / "data");
  ctx.publisher = publisher;
  ctx.runtime_home = runtime_home;
  ctx.clock = [] { return std::chrono::system_clock::now(); };
  ctx.logger = &qov::log::get(module);
  // Tools get an empty document instead of an empty function, so callers of openapi need no
  // emptiness check.
  ctx.openapi = [] { return qov::Json::object(); };
  return ctx;
}

}  // namespace sdk
