// The delivery's entry: the phones' lock, the app checklist, the road of each vertical, the hero's motion for games
// and the secret scan of an app's source.
#include <algorithm>

#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/outside.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

using qov::Json;

namespace {

// The phone verticals. deliver makes only these wait for the process-wide DeviceLock; every other
// vertical goes straight to _deliver_one.
bool is_phone(const std::string& vertical) {
  return vertical == "ios_app" || vertical == "ios_game" || vertical == "rn_app" || vertical == "android_app";
}

// App-like verticals get the build, run and secrets checklist and the secret scan; ai_app counts
// whether or not APP_VERTICALS lists it.
bool is_app_like(const std::string& vertical) {
  const auto& apps = APP_VERTICALS();
  return vertical == "ai_app" || std::find(apps.begin(), apps.end(), vertical) != apps.end();
}

// The result's `root` when it names a folder, else the project folder.
std::string root_or(const Json& res, const std::filesystem::path& cwd) {
  // A missing, non-string or empty root falls back to cwd, so {"root": ""} gives the project
  // folder.
  auto it = res.find("root");
  if (it != res.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return cwd.string();
}

// Strings pass as they are and anything else as its JSON dump, so a detail of 3 becomes "3".
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Guards every place that indexes a road's result: a null or array result raises TypeError naming
// the vertical instead of failing inside a JSON access.
const Json& need_record(const Json& res, const std::string& vertical) {
  if (!res.is_object()) throw py::TypeError("the delivery of " + vertical + " gave no result record");
  return res;
}

// Numbers each LentCallbacks so that two deliveries running at once register under different
// module names, such as lent_1 and lent_2.
std::atomic<uint64_t> lent_serial{0};

}  // namespace

// ---- reaching other modules -------------------------------------------------------------------------------------

Json call_outside(const std::string& module, const std::string& function, Json positional, Json keywords) {
  // Looks the function up in the registry at call time and hands it both argument lists; its
  // answer is returned as it is.
  const sdk::Function& f = sdk::import_function(module, function);
  sdk::Args a;
  a.positional = std::move(positional);
  a.keywords = std::move(keywords);
  return f(a);
}

// Registers the caller's in-process callbacks as named functions under a fresh module, so another
// module's deliver can reach them by name. Only the callbacks actually given are registered. The
// lambdas keep the raw Steps pointer, so the Steps must outlive this object.
LentCallbacks::LentCallbacks(const Publish& publish, Steps* steps)
    : module_("core.assistant.deliver.lent_" + std::to_string(++lent_serial)) {
  auto& r = sdk::Registry::instance();
  if (publish) {
    publish_ = true;
    r.add(module_, "publish", [publish](const sdk::Args& a) {
      publish(a.require(0, "event", "publish"));
      return Json();
    });
  }
  if (steps != nullptr) {
    steps_ = true;
    r.add(module_, "plan", [steps](const sdk::Args& a) {
      std::vector<StepRow> rows;
      // Each item must be a two-element array [id, title]; the title defaults to PLAN_TITLE.
      for (const Json& row : a.require(0, "items", "plan")) rows.emplace_back(row.at(0).get<std::string>(), row.at(1).get<std::string>());
      steps->plan(rows, a.get(1, "title", PLAN_TITLE).get<std::string>());
      return Json();
    });
    r.add(module_, "set", [steps](const sdk::Args& a) {
      // A null or absent detail reaches set as no detail; any other value reaches it as text.
      const Json detail = a.get(2, "detail", Json());
      steps->set(a.require(0, "step", "set").get<std::string>(), a.require(1, "state", "set").get<std::string>(),
                 detail.is_null() ? std::nullopt : std::optional<std::string>(text_of(detail)));
      return Json();
    });
    r.add(module_, "add", [steps](const sdk::Args& a) {
      steps->add(a.require(0, "step", "add").get<std::string>(), a.require(1, "title", "add").get<std::string>());
      return Json();
    });
  }
}

LentCallbacks::~LentCallbacks() {
  auto& r = sdk::Registry::instance();
  // Removes all four names whether or not they were registered, so nothing can call the captured
  // callbacks once the object is gone.
  for (const char* f : {"publish", "plan", "set", "add"}) r.remove(module_, f);
}

Json LentCallbacks::publish() const {
  // Null when no publish callback was lent, so the callee sees none at all.
  return publish_ ? Json{{"module", module_}, {"function", "publish"}} : Json();
}

Json LentCallbacks::steps() const { return steps_ ? Json{{"module", module_}} : Json(); }

// ---- the phones' lock -------------------------------------------------------------------------------------------

bool DeviceLock::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

void DeviceLock::acquire(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The stop-aware wait returns false when the stop is requested while the lock is still held;
  // that becomes DeliveryStopped. held_ is set under the same mutex, so only one waiter takes the
  // lock.
  if (!cv_.wait(lock, stop, [&] { return !held_; })) throw DeliveryStopped();
  held_ = true;
}

void DeviceLock::release() {
  {
    std::lock_guard lock(mu_);
    // Cleared under the mutex before notifying; each woken waiter then rechecks held_ and only one
    // proceeds.
    held_ = false;
  }
  cv_.notify_all();
}

DeviceLock& _devices() {
  // A function-local static: one lock for the whole process, built on first use.
  static DeviceLock lock;
  return lock;
}

// ---- the entry ----------------------------------------------------------------------------------------------------

Json deliver(const Delivery& d) {
  // A run stopped before it starts throws DeliveryStopped before any lock or checklist is touched.
  check_stop(d.stop);
  if (!is_phone(d.vertical)) return _deliver_one(d);
  DeviceLock& lock = _devices();
  // The note only tells the user why nothing moves; the waiting itself is done by acquire.
  if (lock.held() && d.publish) {
    d.publish(Json{{"type", "steps_note"}, {"text", "Waiting for the phones: another build is using them"}});
  }
  lock.acquire(d.stop);
  // The guard releases the lock however _deliver_one leaves, including by an exception, so a
  // failed phone delivery never blocks the next one.
  struct Release {
    DeviceLock& lock;
    ~Release() { lock.release(); }
  } release{lock};
  return _deliver_one(d);
}

Json _deliver_one(const Delivery& d) {
  const bool app_like = is_app_like(d.vertical);
  if (d.steps != nullptr && app_like) {
    // Verticals missing from the label tables get the titles "Built" and "Opened and filmed".
    d.steps->plan({{"build", _APP_BUILD_LABEL().value(d.vertical, "Built")},
                   {"run", _APP_RUN_LABEL().value(d.vertical, "Opened and filmed")},
                   {"secrets", "Scanned for secret keys"}},
                  PLAN_TITLE);
    d.steps->set("build", "running");
  }
  Delivery road = d;
  // Only the web roads drive the checklist themselves. For the other verticals the road gets none,
  // and this function settles "build" and "run" afterwards through _app_steps_after.
  if (d.vertical != "web" && d.vertical != "web_game") road.steps = nullptr;
  Json res = _deliver(road);
  // Checked after the road returns, so a stopped run throws instead of settling the checklist.
  check_stop(d.stop);
  if (d.steps != nullptr && app_like) _app_steps_after(*d.steps, d.vertical, need_record(res, d.vertical));
  if (d.vertical == "ios_game" || d.vertical == "web_game") {
    need_record(res, d.vertical);
    // Games get the motion of their hero, read from the result's root or else the project folder.
    res["motion"] = call_outside("core.gamedev.hero_animation", "motion_of", Json::array({root_or(res, d.cwd)}));
  }
  // Non-app verticals end here without a secret scan.
  if (!app_like) return res;
  need_record(res, d.vertical);
  // Stands in when nobody watches, so the step calls below need no null checks.
  _NoSteps none;
  Steps& steps = d.steps != nullptr ? *d.steps : none;
  steps.set("secrets", "running");
  check_stop(d.stop);
  // ai_app scans the result's root with "scan"; the other apps scan the project folder with
  // "scan_app".
  const bool ai = d.vertical == "ai_app";
  const Json scan = call_outside("core.assistant.site_safety", ai ? "scan" : "scan_app",
                                 Json::array({ai ? root_or(res, d.cwd) : d.cwd.string()}));
  res["security"] = scan;
  if (!scan.is_object() || !scan.contains("ok")) throw py::KeyError("'ok'");
  const bool clean = sdk::py_truth(scan["ok"]);
  if (clean) {
    steps.set("secrets", "done", std::string("nothing secret ships"));
    return res;
  }
  steps.set("secrets", "failed", std::string("a secret key is in the source"));
  const Json told = call_outside("core.assistant.site_safety", ai ? "summary" : "app_summary", Json::array({scan}));
  const std::string explanation = told.is_string() ? told.get<std::string>() : "";
  // A result that had already failed keeps its stage, and its detail is joined with the
  // explanation. For example, "build failed" and "a key in app.js" give "build failed; a key in
  // app.js". A result that was ok gets stage "security" instead.
  const bool had_failed = res.contains("ok") && res["ok"].is_boolean() && !res["ok"].get<bool>();
  std::vector<std::string> parts;
  if (auto old = res.find("detail"); old != res.end() && sdk::py_truth(*old)) parts.push_back(text_of(*old));
  if (!explanation.empty()) parts.push_back(explanation);
  res["ok"] = false;
  if (!had_failed) res["stage"] = "security";
  res["detail"] = py::join("; ", parts);
  return res;
}

Json _deliver(const Delivery& d) {
  const Json cwd = d.cwd.string();
  const Json outputs = d.outputs.string();
  Json res;
  if (d.vertical == "web") {
    return deliver_web(d);
  } else if (d.vertical == "web_game") {
    // web_game runs in another module, so its publish and checklist are lent as registered names
    // for the length of the call.
    LentCallbacks lent(d.publish, d.steps);
    res = call_outside("core.assistant.deliver_web_game", "deliver",
                       Json::array({cwd, outputs, d.deploy ? Json(*d.deploy) : Json(), lent.publish()}),
                       Json{{"steps", lent.steps()}});
  } else if (d.vertical == "ios_app") {
    res = call_outside("core.assistant.deliver_ios", "deliver", Json::array({cwd, outputs}));
  } else if (d.vertical == "ios_game") {
    res = call_outside("core.assistant.deliver_ios", "deliver", Json::array({cwd, outputs}),
                       Json{{"tour", 28}, {"every", 2.0}, {"vertical", "ios_game"}});
  } else if (d.vertical == "rn_app") {
    // "ios" gives ["ios"] and "android" gives ["android"]; any other deploy, null included, builds
    // both platforms.
    const Json platforms = d.deploy == "ios"       ? Json::array({"ios"})
                           : d.deploy == "android" ? Json::array({"android"})
                                                   : Json::array({"ios", "android"});
    res = call_outside("core.assistant.deliver_rn", "deliver", Json::array({cwd, outputs, platforms}));
  } else if (d.vertical == "android_app") {
    res = call_outside("core.assistant.deliver_android", "deliver", Json::array({cwd, outputs}));
  } else if (d.vertical == "mac_app") {
    res = call_outside("core.assistant.deliver_macos", "deliver", Json::array({cwd, outputs}));
  } else if (d.vertical == "ai_app") {
    res = call_outside("core.assistant.deliver_ai", "deliver", Json::array({cwd, outputs}));
  } else {
    // An unknown vertical answers with a failed record of stage "unknown" rather than raising.
    return Json{{"vertical", d.vertical}, {"ok", false}, {"stage", "unknown"}, {"files", Json::array()}};
  }
  // A null answer passes through unchanged; any other non-object raises TypeError naming its type.
  if (!res.is_object() && !res.is_null()) {
    throw py::TypeError("the delivery of " + d.vertical + " answered a " + sdk::py_type_name(res) +
                        ", not a result record");
  }
  return res;
}

}  // namespace core::assistant::deliver
