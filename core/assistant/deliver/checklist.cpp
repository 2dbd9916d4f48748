// The checklist a delivery shows: the site's steps, the app's steps and how an app delivery settles them, and the
// checklist kept for a watching user.
#include <algorithm>

#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/text.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

using qov::Json;

namespace {

// Only n == 1 takes the singular: plural(1, "screen", " filmed") gives "1 screen filmed", and
// plural(0, ...) gives "0 screens filmed".
std::string plural(int64_t n, const std::string& word, const std::string& rest) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s") + rest;
}

// A missing key and a non-string value both read as "", so callers cannot tell them apart.
std::string text_field(const Json& res, const char* key) {
  auto it = res.find(key);
  if (it == res.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// ---- Checklist ----------------------------------------------------------------------------------------------------

void Checklist::plan(const std::vector<StepRow>& items, const std::string& title) {
  // Rows and title are replaced, but existing states are kept, so a step set before plan keeps its
  // state. Ids dropped from the rows stay in states_ but are no longer shown.
  title_ = title;
  rows_ = items;
  for (const auto& [id, name] : rows_) {
    if (!states_.contains(id)) states_[id] = Json{{"state", "pending"}};
  }
  changed();
}

// The whole state is replaced, so setting without a detail drops any earlier detail. A step that
// is not among the rows is stored but not shown until plan or add lists it.
void Checklist::set(const std::string& step, const std::string& state, const std::optional<std::string>& detail) {
  Json s{{"state", state}};
  if (detail) s["detail"] = *detail;
  states_[step] = std::move(s);
  changed();
}

// A repeated step keeps its first title and its current state; only a new step is appended,
// starting as pending.
void Checklist::add(const std::string& step, const std::string& title) {
  if (std::none_of(rows_.begin(), rows_.end(), [&](const StepRow& r) { return r.first == step; })) {
    rows_.emplace_back(step, title);
  }
  if (!states_.contains(step)) states_[step] = Json{{"state", "pending"}};
  changed();
}

// Steps come out in row order. states_.at cannot miss here, because plan and add give every row a
// state.
Json Checklist::state() const {
  Json list = Json::array();
  for (const auto& [id, name] : rows_) {
    Json row{{"id", id}, {"title", name}};
    const Json& s = states_.at(id);
    row["state"] = s["state"];
    if (s.contains("detail")) row["detail"] = s["detail"];
    list.push_back(std::move(row));
  }
  return Json{{"title", title_}, {"steps", list}};
}

// Every change sends the full snapshot to on_change_, if one is set.
void Checklist::changed() {
  if (on_change_) on_change_(state());
}

// ---- the site's steps ---------------------------------------------------------------------------------------------

const Json& TARGET_NAMES() {
  static const Json t = {{"vercel", "Vercel"}, {"netlify", "Netlify"}, {"cloudflare", "Cloudflare Pages"}};
  return t;
}

// The four base steps always appear. The checkout step appears only with payments. The deploy and
// live steps appear only when deploy is neither empty nor "none".
void site_steps(Steps& steps, const std::optional<std::string>& deploy, bool payments) {
  std::vector<StepRow> rows = {{"build", "Production build"},
                               {"browser", "Opened in a real browser"},
                               {"tour", "Pages and forms tried"},
                               {"secrets", "Scanned for secret keys"}};
  if (payments) rows.emplace_back("payments", "Checkout opens for every offer");
  if (deploy && !deploy->empty() && *deploy != "none") {
    // An unknown target shows its raw key: deploy "render" gives "Published to render (after your
    // OK)".
    const std::string name = TARGET_NAMES().value(*deploy, *deploy);
    rows.emplace_back("deploy", "Published to " + name + " (after your OK)");
    rows.emplace_back("live", "Opened the live address");
  }
  steps.plan(rows, PLAN_TITLE);
}

// Raises when site is not an object or has no kind. A static site whose log is missing or falsy
// reads "plain files, nothing to build". Every other site, including a static one with a log,
// reads "it builds".
std::string _built_detail(const Json& site) {
  if (!site.is_object()) sdk::raise_argument_type("site", "dict", site);
  auto kind = site.find("kind");
  if (kind == site.end()) throw py::KeyError("'kind'");
  if (*kind == "static") {
    auto log = site.find("log");
    if (log == site.end() || !sdk::py_truth(*log)) return "plain files, nothing to build";
  }
  return "it builds";
}

// Returns the first line that is not blank once stripped, cut to n characters. A negative n
// raises, and text with no such line gives "".
std::string _first_line(const std::string& text, int64_t n) {
  if (n < 0) throw py::ValueError("n must be 0 or more");
  for (const std::string& line : py::splitlines(text)) {
    const std::string trimmed = py::strip(line);
    if (!trimmed.empty()) return text::first_chars(trimmed, static_cast<size_t>(n));
  }
  return "";
}

// ---- the app's steps ----------------------------------------------------------------------------------------------

const std::vector<std::string>& APP_VERTICALS() {
  static const std::vector<std::string> v = {"ios_app", "ios_game", "rn_app", "android_app", "mac_app"};
  return v;
}

const Json& _APP_BUILD_LABEL() {
  static const Json t = {{"ios_app", "Built for the iPhone simulator"},
                         {"ios_game", "Built for the iPhone simulator"},
                         {"rn_app", "Built for the phones"},
                         {"android_app", "Built for the Android emulator"},
                         {"mac_app", "Built as a Mac app"},
                         {"ai_app", "Started on this computer"}};
  return t;
}

const Json& _APP_RUN_LABEL() {
  static const Json t = {{"ios_game", "Played and filmed"}, {"ai_app", "Watched at work and filmed"}};
  return t;
}

// Stages that come before a finished build; a failure at any of them counts as a build failure,
// not a run failure.
const std::vector<std::string>& _BEFORE_BUILT() {
  static const std::vector<std::string> v = {"project", "simulator", "tools", "bridge",
                                             "pods",    "prepare",   "build", "start"};
  return v;
}

// Example: ok false, stage "pods" and detail "\n pod install failed" marks build failed with "pod
// install failed"; an empty detail uses the stage name instead. Outside that case, stage "unknown"
// leaves both steps untouched. Otherwise build is marked done. run then fails when ok is false and
// the stage is not "done"; else run is done, e.g. files screen_1.png and screen_2.png give "2
// screens filmed".
void _app_steps_after(Steps& steps, const std::string& vertical, const Json& res) {
  if (!res.is_object()) sdk::raise_argument_type("res", "dict", res);
  const std::string stage = text_field(res, "stage");
  const bool ok = res.contains("ok") && sdk::py_truth(res["ok"]);
  const std::string why = _first_line(text_field(res, "detail"));
  const auto& before = _BEFORE_BUILT();
  if (!ok && std::find(before.begin(), before.end(), stage) != before.end()) {
    steps.set("build", "failed", why.empty() ? stage : why);
    return;
  }
  if (stage == "unknown") return;
  // ai_app reads "it starts"; every other vertical reads "it builds".
  steps.set("build", "done", std::string(vertical == "ai_app" ? "it starts" : "it builds"));
  int64_t screens = 0;
  if (auto files = res.find("files"); files != res.end() && files->is_array()) {
    for (const Json& f : *files) {
      // A file entry that is not a string is turned into JSON text before the "screen_" and ".png"
      // test.
      const std::string path = f.is_string() ? f.get<std::string>() : f.dump();
      if (path.find("screen_") != std::string::npos && py::endswith(path, ".png")) ++screens;
    }
  }
  if (!ok && stage != "done") {
    steps.set("run", "failed", why.empty() ? stage : why);
    return;
  }
  steps.set("run", "done", screens == 0 ? std::string("it runs") : plural(screens, "screen", " filmed"));
}

}  // namespace core::assistant::deliver
