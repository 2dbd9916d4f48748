// The delivery's functions as `qov-server call core.assistant.deliver <fn>` reaches them. Callbacks cross as the
// names of registered functions: `publish` {"module", "function"} called with the event, `steps` {"module"} whose
// `plan` (keywords `items`, `title`) and `set` (step, state[, detail]) are called.
#include "core/assistant/deliver/delivery.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::assistant::deliver {

using qov::Json;
namespace fs = std::filesystem;

namespace {

const sdk::Function& registered(const std::string& module, const std::string& function) {
  // The lookup runs on every call, so the named function is found or missed as the registry stands
  // at that moment; a missing or empty entry raises RuntimeError.
  const sdk::Function* f = sdk::Registry::instance().find(module, function);
  if (f == nullptr || !*f) throw py::RuntimeError(module + "." + function + " is not registered");
  return *f;
}

// A non-object, or a missing or non-string key, raises TypeError with the expected shape; the
// "function" field appears in the hint only when that key was wanted.
std::string name_in(const Json& named, const char* key, const char* what) {
  auto it = named.is_object() ? named.find(key) : named.end();
  if (it == named.end() || !it->is_string()) {
    throw py::TypeError(std::string(what) + " must name a registered function: {\"module\": \"<dotted.module>\"" +
                        (std::string(key) == "function" ? ", \"function\": \"<name>\"}" : "}"));
  }
  return it->get<std::string>();
}

// Forwards each checklist call to the named module's plan, set and add. plan sends its rows as
// [id, title] arrays under the keywords items and title.
class RegisteredSteps : public Steps {
 public:
  explicit RegisteredSteps(std::string module) : module_(std::move(module)) {}
  void plan(const std::vector<StepRow>& items, const std::string& title) override {
    Json rows = Json::array();
    for (const auto& [id, name] : items) rows.push_back(Json::array({id, name}));
    sdk::Args a;
    a.keywords = Json{{"items", rows}, {"title", title}};
    registered(module_, "plan")(a);
  }
  void set(const std::string& step, const std::string& state, const std::optional<std::string>& detail) override {
    sdk::Args a;
    a.positional = Json::array({step, state});
    // detail is appended only when present, so set receives two or three positionals.
    if (detail) a.positional.push_back(*detail);
    registered(module_, "set")(a);
  }
  void add(const std::string& step, const std::string& title) override {
    sdk::Args a;
    a.positional = Json::array({step, title});
    registered(module_, "add")(a);
  }
  using Steps::set;

 private:
  std::string module_;
};

// A checklist for one call: the named one, else the one nobody watches.
struct StepsArg {
  explicit StepsArg(const Json& named) : owned(steps_of(named)) {}
  Steps& get() { return owned ? *owned : none; }
  std::unique_ptr<Steps> owned;
  _NoSteps none;
};

// One delivery called by name: its callbacks are the named functions, its checklist lives for the call.
struct NamedDelivery {
  // d.steps points at the checklist held by steps. Moving the struct moves the unique_ptr without
  // moving its checklist, so the pointer stays good for the struct's life.
  Delivery d;
  std::unique_ptr<Steps> steps;
};

}  // namespace

Publish publish_of(const Json& named) {
  // Null gives an empty Publish. Both names are checked once, here. Each event goes as the single
  // positional argument, and the function's answer is dropped.
  if (named.is_null()) return {};
  const std::string module = name_in(named, "module", "publish");
  const std::string function = name_in(named, "function", "publish");
  return [module, function](const Json& event) {
    sdk::Args a;
    a.positional = Json::array({event});
    registered(module, function)(a);
  };
}

std::unique_ptr<Steps> steps_of(const Json& named) {
  // The module name is checked now; its plan, set and add are looked up only when called.
  if (named.is_null()) return nullptr;
  return std::make_unique<RegisteredSteps>(name_in(named, "module", "steps"));
}

namespace {

// A delivery of one call, its checklist the one `steps` names.
NamedDelivery delivery_of(const sdk::ModuleContext& ctx, const std::string& vertical, const fs::path& cwd,
                          const fs::path& outputs, const std::optional<std::string>& deploy, const Json& publish,
                          const Json& steps) {
  // web is left empty, so the real capture and tour run. The stop token is default-constructed
  // with no stop state, so a delivery called by name is never stopped.
  NamedDelivery n;
  n.d.ctx = &ctx;
  n.steps = steps_of(steps);
  n.d.vertical = vertical;
  n.d.cwd = cwd;
  n.d.outputs = outputs;
  n.d.deploy = deploy;
  n.d.publish = publish_of(publish);
  n.d.steps = n.steps.get();
  return n;
}

// One of the three delivery operations, all with the same six parameters.
sdk::FunctionDef delivery_def(const std::string& name, Json (*fn)(const Delivery&)) {
  using sdk::arg;
  // deploy, publish and steps default to null: no deploy, no callbacks and no checklist.
  return sdk::def(
      name,
      [fn](const sdk::ModuleContext& ctx, const std::string& vertical, const fs::path& cwd, const fs::path& outputs,
           const std::optional<std::string>& deploy, const Json& publish, const Json& steps) {
        // The temporary NamedDelivery lives until the end of this full expression, so its
        // checklist lasts for fn's whole run.
        return fn(delivery_of(ctx, vertical, cwd, outputs, deploy, publish, steps).d);
      },
      arg("vertical"), arg("cwd"), arg("outputs"), arg("deploy") = nullptr, arg("publish") = nullptr,
      arg("steps") = nullptr);
}

}  // namespace

std::vector<sdk::FunctionDef> delivery_functions() {
  using sdk::arg;
  using sdk::def;
  using Deploy = std::optional<std::string>;
  return {
      def("TARGET_NAMES", [] { return TARGET_NAMES(); }),
      def("site_steps",
          [](const Json& steps, const Deploy& deploy, bool payments) {
            // Each call builds its own checklist; a null steps runs the function against _NoSteps.
            StepsArg s(steps);
            site_steps(s.get(), deploy, payments);
          },
          arg("steps"), arg("deploy"), arg("payments") = false),
      def("_built_detail", [](const Json& site) { return _built_detail(site); }, arg("site")),
      def("_first_line", [](const std::string& text, int64_t n) { return _first_line(text, n); }, arg("text"),
          arg("n") = 120),
      def("APP_VERTICALS", [] { return APP_VERTICALS(); }),
      def("_APP_BUILD_LABEL", [] { return _APP_BUILD_LABEL(); }),
      def("_APP_RUN_LABEL", [] { return _APP_RUN_LABEL(); }),
      def("_BEFORE_BUILT", [] { return _BEFORE_BUILT(); }),
      def("_app_steps_after",
          [](const Json& steps, const std::string& vertical, const Json& res) {
            StepsArg s(steps);
            _app_steps_after(s.get(), vertical, res);
          },
          arg("steps"), arg("vertical"), arg("res")),
      delivery_def("deliver", &deliver),
      delivery_def("_deliver_one", &_deliver_one),
      delivery_def("_deliver", &_deliver),
      def("deliver_web",
          [](const sdk::ModuleContext& ctx, const fs::path& cwd, const fs::path& outputs, const Deploy& deploy,
             const Json& publish, const Json& steps) {
            // The vertical is fixed to "web", so this endpoint takes no vertical argument.
            return deliver_web(delivery_of(ctx, "web", cwd, outputs, deploy, publish, steps).d);
          },
          arg("cwd"), arg("outputs"), arg("deploy") = nullptr, arg("publish") = nullptr, arg("steps") = nullptr),
      def("_devices", [] { return Json{{"held", _devices().held()}}; }),
      def("ask_to_publish",
          [](const std::string& deploy, const fs::path& root, const fs::path& out, const Json& res,
             const Json& publish, const Json& steps, const std::string& what) {
            // res comes in const, so ask_to_publish writes into this copy; only its return value
            // goes back to the caller.
            Json record = res;
            StepsArg s(steps);
            return ask_to_publish(deploy, root, out, record, publish_of(publish), s.get(), what);
          },
          arg("deploy"), arg("root"), arg("out"), arg("res"), arg("publish") = nullptr, arg("steps") = nullptr,
          arg("what") = "site"),
      def("after", [](const Json& dep, const fs::path& out) { return after(dep, out); }, arg("dep"), arg("out")),
      def("_site_name", [](const fs::path& root) { return _site_name(root); }, arg("root")),
      def("_host", [](const std::string& url) { return _host(url); }, arg("url")),
      def("REPAIR_ROUNDS", [] { return REPAIR_ROUNDS; }),
      def("_CODE_STAGES", [] { return _CODE_STAGES(); }),
      def("_NOT_CODE", [] { return std::string(_NOT_CODE); }),
      def("_failures", [](const Json& res) { return _failures(res); }, arg("res")),
      def("repairable", [](const Json& res) { return repairable(res); }, arg("res")),
      def("repair_summary", [](const Json& res) { return repair_summary(res); }, arg("res")),
      def("repair_prompt",
          [](const Json& res, const fs::path& outputs, sdk::StrictInt round_no) {
            return repair_prompt(res, outputs, round_no);
          },
          arg("res"), arg("outputs"), arg("round_no")),
  };
}

}  // namespace core::assistant::deliver
