// core.assistant.deliver, the delivery itself: the entry the assistant service calls after a build, the phones'
// lock, the roads of each vertical, the checklist the user watches, the publish card and the repair rounds.
//
// A delivery result is a JSON record (`vertical`, `ok`, `stage`, `detail`, `files` and what each check found); the
// caller owns it once it is returned. Callbacks cross `qov-server call` as names of registered functions:
// `{"module": ..., "function": ...}` for one function, `{"module": ...}` for a checklist whose functions are
// `plan` and `set`.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct FunctionDef;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::deliver {

struct FoundSite;

// ---- the checklist ------------------------------------------------------------------------------------------------

using StepRow = std::pair<std::string, std::string>;  // step id, title

// What a delivery tells the watching user: `plan` declares the steps (a plan declared again keeps the states of the
// steps it repeats), `set` moves one step to "pending", "running", "done" or "failed" with an optional short detail.
class Steps {
 public:
  virtual ~Steps() = default;
  virtual void plan(const std::vector<StepRow>& items, const std::string& title) = 0;
  virtual void set(const std::string& step, const std::string& state, const std::optional<std::string>& detail) = 0;
  virtual void add(const std::string& step, const std::string& title) = 0;
  void set(const std::string& step, const std::string& state) { set(step, state, std::nullopt); }
};

// The checklist nobody watches.
class _NoSteps : public Steps {
 public:
  void plan(const std::vector<StepRow>&, const std::string&) override {}
  void set(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  void add(const std::string&, const std::string&) override {}
  using Steps::set;
};

// A checklist that keeps its steps and hands its whole state to `on_change` after each change:
// {"title", "steps": [{"id", "title", "state", "detail"?}]}. A step set outside the plan is kept aside and shown
// once a plan holds it.
class Checklist : public Steps {
 public:
  explicit Checklist(std::function<void(const qov::Json&)> on_change = {}) : on_change_(std::move(on_change)) {}
  void plan(const std::vector<StepRow>& items, const std::string& title) override;
  void set(const std::string& step, const std::string& state, const std::optional<std::string>& detail) override;
  void add(const std::string& step, const std::string& title) override;
  using Steps::set;
  qov::Json state() const;

 private:
  void changed();
  std::function<void(const qov::Json&)> on_change_;
  std::string title_;
  std::vector<StepRow> rows_;
  qov::Json states_ = qov::Json::object();  // id -> {"state", "detail"?}
};

inline constexpr const char* PLAN_TITLE = "Getting it ready";

// Display names of the deploy targets: vercel, netlify, cloudflare.
const qov::Json& TARGET_NAMES();

// Declares the site checklist: build, browser, tour, secrets, then payments when `payments`, then deploy and live
// when `deploy` names a target (not null, "" or "none").
void site_steps(Steps& steps, const std::optional<std::string>& deploy, bool payments = false);
// "plain files, nothing to build" for a static site without a build log, else "it builds". KeyError without `kind`.
std::string _built_detail(const qov::Json& site);
// The first non-blank line of `text`, trimmed, at most `n` characters.
std::string _first_line(const std::string& text, int64_t n = 120);

// The app verticals and the titles of their checklist.
const std::vector<std::string>& APP_VERTICALS();
const qov::Json& _APP_BUILD_LABEL();
const qov::Json& _APP_RUN_LABEL();
const std::vector<std::string>& _BEFORE_BUILT();
// Settles the app checklist's "build" and "run" from a finished app delivery.
void _app_steps_after(Steps& steps, const std::string& vertical, const qov::Json& res);

// ---- callbacks -------------------------------------------------------------------------------------------------

// Takes one event record; its return is ignored.
using Publish = std::function<void(const qov::Json&)>;

// A callback named as a registered function ({"module", "function"}); empty for null. TypeError otherwise.
Publish publish_of(const qov::Json& named);
// A checklist named as a module with `plan` and `set` ({"module"}); nullptr for null. TypeError otherwise.
std::unique_ptr<Steps> steps_of(const qov::Json& named);

// ---- the delivery -------------------------------------------------------------------------------------------------

// A delivery ended by its run's stop, between two steps.
class DeliveryStopped : public std::runtime_error {
 public:
  DeliveryStopped() : std::runtime_error("the delivery was stopped") {}
};

// The phones' lock: one for the process, held by a phone delivery (iPhone simulator, Android emulator) for its whole
// run. Waiting ends early, with DeliveryStopped, when the stop token is triggered.
class DeviceLock {
 public:
  bool held() const;
  void acquire(std::stop_token stop);
  void release();

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
};
DeviceLock& _devices();

// The page steps of the web road; empty ones are the real capture (_shoot) and tour (_tour).
struct WebParts {
  std::function<qov::Json(const std::string& url, const std::filesystem::path& out)> shoot;
  std::function<qov::Json(const std::string& url, const std::filesystem::path& out, const std::filesystem::path& root)>
      tour;
};

struct Delivery {
  std::string vertical;
  std::filesystem::path cwd;
  std::filesystem::path outputs;
  std::optional<std::string> deploy;
  Publish publish;          // may be empty
  Steps* steps = nullptr;   // may be null
  std::stop_token stop;     // the run's stop: checked between steps
  const sdk::ModuleContext* ctx = nullptr;  // the caller's (its clock dates the form check); none: the system clock
  WebParts web;
};

// The entry: the phones' lock for the phone verticals, then _deliver_one.
qov::Json deliver(const Delivery& d);
// Checklist, the vertical's road, the checklist settled, the hero's motion, the secret scan.
qov::Json _deliver_one(const Delivery& d);
// The vertical's road, nothing else.
qov::Json _deliver(const Delivery& d);
// The web road: build, serve, capture, tour, database, secrets, payments, publish card.
qov::Json deliver_web(const Delivery& d);

// ---- publish card -------------------------------------------------------------------------------------------------

// Asks deploy_targets.propose_publish for the card, publishes it as `approval_required`, marks deploy and live
// pending and writes deploy_target, deploy_pending, deploy_approval_id and publish_card into `res`.
qov::Json ask_to_publish(const std::string& deploy, const std::filesystem::path& root, const std::filesystem::path& out,
                         qov::Json& res, const Publish& publish, Steps& steps, const std::string& what = "site");
// After the deploy: the published address (`url` of `dep`) photographed into `out`; {"files": [...]}.
qov::Json after(const qov::Json& dep, const std::filesystem::path& out);
// The site's own name for its deploy address: the page title before its first " | ", " - " (and the like), else the
// folder's name.
std::string _site_name(const std::filesystem::path& root);
// host[:port] of an address; the text itself when it has none.
std::string _host(const std::string& url);

// ---- repair rounds ------------------------------------------------------------------------------------------------

inline constexpr int64_t REPAIR_ROUNDS = 3;
const std::vector<std::string>& _CODE_STAGES();
extern const char* const _NOT_CODE;
// Name -> failed result: the failed platforms, else the whole result when it failed.
qov::Json _failures(const qov::Json& res);
bool repairable(const qov::Json& res);
std::string repair_summary(const qov::Json& res);
std::string repair_prompt(const qov::Json& res, const std::filesystem::path& outputs, int64_t round_no);

// The functions above as `qov-server call` reaches them (added to the module's list).
std::vector<sdk::FunctionDef> delivery_functions();

}  // namespace core::assistant::deliver
