// Repair rounds: which failures a delivery found, whether the agent can repair them (the code's, not the
// machine's), their one-line summary and the prompt of a repair turn.
#include <algorithm>

#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/text.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// A field as Python's str(x or "") reads it: nothing (missing, null, empty) is "".
std::string as_text(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  // Falsy values (null, false, 0, empty text or containers) read as "", matching `x or ""`.
  if (it == record.end() || !sdk::py_truth(*it)) return "";
  // Non-string values keep their JSON text: 3 gives "3".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A stage as an f-string shows it: a missing one is "None".
std::string stage_text(const Json& record) {
  if (!record.is_object()) return "None";
  auto it = record.find("stage");
  // A present but null stage also reads "None", while an empty string stays empty.
  if (it == record.end() || it->is_null()) return "None";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The last `n` characters (code points) of UTF-8 text.
std::string tail_chars(const std::string& text, size_t n) {
  const size_t len = py::len(text);
  // Slicing by code points keeps multibyte characters whole: 3000 characters with n = 2500 keep
  // the last 2500.
  return len <= n ? text : py::slice(text, static_cast<int64_t>(len - n));
}

// Text in a failure's detail that switches on the extra hero hints in repair_prompt.
constexpr const char* kHeroStuck = "did not move the hero";

}  // namespace

// Stages the project's code can cause; a failure at any other stage is not repairable. The list is
// built once, on first use.
const std::vector<std::string>& _CODE_STAGES() {
  static const std::vector<std::string> v = {"build", "pods",    "prepare", "install", "launch", "run",   "start",
                                             "project", "crash", "partial", "unknown", "bridge", "play"};
  return v;
}

// One regex alternation, matched case-insensitively against a failure's detail. Any hit marks the
// failure as the machine's, not the code's.
const char* const _NOT_CODE =
    "no iPhone simulator|no Android emulator|not installed|command not found|No space left|simulator runtime|"
    "ANDROID_HOME|no emulator";

// Failures keyed by name. With a non-empty platforms object, each platform whose ok is not truthy
// is a failure. Otherwise the whole result counts once, under its vertical or "app". E.g.
// {platforms: {ios: {ok: true}, android: {ok: false}}} gives {android: {...}}.
Json _failures(const Json& res) {
  Json out = Json::object();
  if (!res.is_object()) return out;
  // An empty or non-object platforms falls through to the top-level ok check.
  if (auto p = res.find("platforms"); p != res.end() && p->is_object() && !p->empty()) {
    for (auto it = p->begin(); it != p->end(); ++it) {
      const Json& r = it.value();
      const bool ok = r.is_object() && r.contains("ok") && sdk::py_truth(r["ok"]);
      if (!ok) out[it.key()] = r;
    }
    // With platforms present, the top-level ok is not consulted.
    return out;
  }
  if (res.contains("ok") && sdk::py_truth(res["ok"])) return out;
  const std::string vertical = as_text(res, "vertical");
  out[vertical.empty() ? "app" : vertical] = res;
  return out;
}

// Repairable only when there is at least one failure and each one has a code stage and no
// machine-side text. A single failure breaking either rule makes the whole result unrepairable.
bool repairable(const Json& res) {
  const Json failures = _failures(res);
  if (failures.empty()) return false;
  const auto& stages = _CODE_STAGES();
  const auto not_code = py::re::compile(_NOT_CODE, py::re::IGNORECASE);
  for (const auto& [name, f] : failures.items()) {
    const Json stage = f.is_object() ? f.value("stage", Json()) : Json();
    // A missing or non-string stage counts as not code.
    if (!stage.is_string() || std::find(stages.begin(), stages.end(), stage.get<std::string>()) == stages.end())
      return false;
    if (not_code.search(as_text(f, "detail"))) return false;
  }
  return true;
}

std::string repair_summary(const Json& res) {
  std::vector<std::string> parts;
  const Json failures = _failures(res);
  for (const auto& [name, f] : failures.items()) parts.push_back(name + ": " + stage_text(f));
  // Capped at 300 characters, e.g. "ios: build; android: install".
  return text::first_chars(py::join("; ", parts), 300);
}

// The first line shows round_no against REPAIR_ROUNDS, as "repair round 2 of N".
std::string repair_prompt(const Json& res, const fs::path& outputs, int64_t round_no) {
  std::vector<std::string> lines = {"Qov built what you made and it does not work yet (repair round " +
                                        std::to_string(round_no) + " of " + std::to_string(REPAIR_ROUNDS) + ").",
                                    ""};
  const Json failures = _failures(res);
  bool hero_stuck = false;
  for (const auto& [name, f] : failures.items()) {
    lines.push_back("## " + name + ": failed at '" + stage_text(f) + "'");
    const std::string detail = as_text(f, "detail");
    // Once any failure mentions the stuck hero, the hints are added once, after all failures.
    hero_stuck = hero_stuck || detail.find(kHeroStuck) != std::string::npos;
    const std::string trimmed = py::strip(detail);
    if (!trimmed.empty()) {
      lines.push_back("```");
      // Only the last 2500 characters of the stripped detail go in, which keeps the prompt bounded
      // for long logs.
      lines.push_back(tail_chars(trimmed, 2500));
      lines.push_back("```");
    }
  }
  if (hero_stuck) {
    lines.push_back("");
    lines.push_back(
        "Qov held the arrow keys and D, then clicked on the canvas, and window.qovGame.player.x did not change. A "
        "common cause: `body.updateFromGameObject()` (or writing the body's `x`) inside `update()`, which throws away "
        "each physics step. Move the body only through its velocity.");
    lines.push_back(
        "If this game has no hero on screen at all (a text game, cards, a board), do not invent one: publish `player: "
        "null` in window.qovGame. Qov then types, presses the number keys and its buttons instead.");
  }
  const fs::path delivery = outputs / "delivery";
  std::error_code ec;
  // A missing or unreadable delivery folder just leaves out the log list; ec keeps those errors
  // from throwing.
  if (fs::is_directory(delivery, ec)) {
    std::vector<std::string> logs;
    for (auto it = fs::directory_iterator(delivery, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (py::endswith(name, ".log")) logs.push_back(name);
    }
    // Sorted, so the list order does not depend on directory order.
    std::sort(logs.begin(), logs.end());
    if (!logs.empty()) {
      lines.push_back("");
      lines.push_back("Full logs (read the real error, often far above the last lines; search for 'error'):");
      // Full paths, so each log can be opened directly.
      for (const auto& name : logs) lines.push_back("- " + (delivery / name).string());
    }
  }
  lines.push_back("");
  lines.push_back(
      "Find the cause, fix only that in the project, and check what you can yourself (the type check, a web build). "
      "Do not run the iPhone, Android or Xcode builds yourself: Qov builds and opens it again as soon as you stop, and "
      "tells you if it still fails. If the cause is outside the project (the Mac, a missing tool), say so plainly and "
      "change nothing.");
  return py::join("\n", lines);
}

}  // namespace core::assistant::deliver
