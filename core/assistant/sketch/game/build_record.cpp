// The build's progress on the sketch: `_set` merges fields into the record `game` and rewrites the sketch whole,
// `_step` moves the platformer's steps on, `status` reads it back with whether the build thread is alive.
#include <chrono>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace {

// Where a running step keeps its start time between calls; never written.
constexpr const char* kStarted = "\x01started";

double seconds_now(const sdk::ModuleContext& ctx) {
  return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

// str.format(**numbers) of a template with named placeholders.
std::string filled(const std::string& tmpl, const Json& numbers) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '{') {
      out += tmpl[i];
      continue;
    }
    const std::size_t end = tmpl.find('}', i);
    if (end == std::string::npos) throw py::ValueError("Single '{' encountered in format string");
    const std::string name = tmpl.substr(i + 1, end - i - 1);
    auto it = numbers.find(name);
    if (it == numbers.end()) throw py::KeyError(py::repr_str(name));
    out += py::str(*it);
    i = end;
  }
  return out;
}

}  // namespace

const Json& PLATFORMER_STEPS() {
  static const Json steps = {"read", "ground", "parts", "paint", "check"};
  return steps;
}

void _set(const sdk::ModuleContext& ctx, const std::string& sid, const Json& kw) {
  if (!kw.is_object()) sdk::raise_argument_type("kw", "dict", kw);
  auto lock = sketch::hold(sid);
  Json s = sketch::get(ctx, sid);
  Json record = s.contains("game") && s["game"].is_object() ? s["game"] : Json::object();
  for (const auto& [key, value] : kw.items()) record[key] = value;
  record["at"] = read_at(ctx);
  s["game"] = std::move(record);
  sketch::put(ctx, sid, s);
}

void _step(const sdk::ModuleContext& ctx, const std::string& sid, Json& steps, const std::string& key,
           const std::string& state, const Json& detail, const Json& words, const Json& kw) {
  if (!steps.is_array()) sdk::raise_argument_type("steps", "list", steps);
  if (!kw.is_object()) sdk::raise_argument_type("kw", "dict", kw);
  const double now = seconds_now(ctx);
  for (Json& entry : steps) {
    if (!entry.is_object() || get(entry, "key") != key) continue;
    if (state == "running") {
      entry[kStarted] = now;
    } else if (entry.contains(kStarted)) {
      entry["s"] = py::round(now - entry[kStarted].get<double>(), 2);
    }
    entry["state"] = state;
    if (!words.is_null()) {
      if (!words.is_array() || words.size() != 2) throw py::TypeError("words must be a pair (detail key, numbers)");
      const Json& numbers = words[1];
      if (!numbers.is_object()) throw py::TypeError("the detail's numbers must be a dict, not '" + sdk::py_type_name(numbers) + "'");
      const std::string dkey = text_of(words[0]);
      const Json& templates = sketch::platformer::DETAIL_WORDS();
      if (!templates.contains(dkey)) throw py::KeyError(py::repr_str(dkey));
      entry["words"] = {{"key", words[0]}, {"n", numbers}};
      entry["detail"] = filled(templates[dkey]["en"].get<std::string>(), numbers);
    } else if (!detail.is_null()) {
      entry["detail"] = detail;
    }
  }
  const Json& labels = sketch::platformer::STEP_WORDS();
  if (!labels.contains(key)) throw py::KeyError(py::repr_str(key));
  Json fields = Json::object();
  Json written = Json::array();
  for (const Json& entry : steps) {
    Json copy = entry;
    if (copy.is_object()) copy.erase(kStarted);
    written.push_back(std::move(copy));
  }
  fields["steps"] = std::move(written);
  if (state == "running") fields["step"] = labels[key]["en"];
  for (const auto& [k, v] : kw.items()) {
    if (fields.contains(k)) throw py::TypeError("_set() got multiple values for keyword argument '" + k + "'");
    fields[k] = v;
  }
  _set(ctx, sid, fields);
}

Json status(const sdk::ModuleContext& ctx, const std::string& sid) {
  const Json s = sketch::get(ctx, sid);
  Json record = s.contains("game") && s["game"].is_object() && !s["game"].empty() ? s["game"] : Json{{"state", "none"}};
  record["running"] = build_alive(sid);
  return record;
}

}  // namespace core::assistant::sketch::game
