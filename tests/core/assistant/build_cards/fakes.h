// Stand-ins for the helper modules the card finds by name: languages, support levels, publishing places, the picture
// maker and the tool commands. They are registered in the process-wide registry, where the card looks them up, and
// answer from the settings below so that each test can set the state it needs.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace build_cards_fakes {

using qov::Json;

struct State {
  std::map<std::string, std::string> levels;  // support level by name; "proven" when missing
  Json targets = Json{{"none", Json::array({"This computer", "only here", "", ""})},
                      {"netlify", Json::array({"Netlify", "free static hosting", "", ""})},
                      {"vercel", Json::array({"Vercel", "for Next.js sites", "", ""})}};
  std::string mflux_venv = "/nonexistent/mflux";
  bool mflux_fails = false;
  Json chat_language_calls = Json::array();
  Json group_calls = Json::array();
};

inline State& state() {
  static State s;
  return s;
}

inline void reset() { state() = State{}; }

inline void install() {
  static const bool done = [] {
    auto& r = sdk::Registry::instance();
    r.add("core.assistant.product_language", "chat_language", [](const sdk::Args& a) {
      state().chat_language_calls.push_back(a.positional);
      return Json("en");
    });
    r.add("core.assistant.product_language", "group", [](const sdk::Args& a) {
      state().group_calls.push_back(Json{{"args", a.positional}, {"kw", a.keywords}});
      return Json{{"id", a.keywords.value("gid", "")},
                  {"label", "Language"},
                  {"kind", "single"},
                  {"hint", ""},
                  {"options", Json::array({Json{{"id", "en"}, {"label", "English"}, {"picked", true}}})}};
    });
    r.add("core.assistant.infra_support", "level", [](const sdk::Args& a) {
      const std::string name = a.positional.at(0).get<std::string>();
      auto it = state().levels.find(name);
      return Json(it == state().levels.end() ? "proven" : it->second);
    });
    r.add("core.assistant.deploy_targets", "TARGETS", [](const sdk::Args&) { return state().targets; });
    r.add("core.components", "MFLUX_VENV", [](const sdk::Args&) -> Json {
      if (state().mflux_fails) throw std::runtime_error("no components");
      return state().mflux_venv;
    });
    r.add("core.assistant.agent_tools", "command", [](const sdk::Args& a) {
      return Json("qov-tool " + a.positional.at(0).get<std::string>());
    });
    sdk::register_module(r, core::assistant::phone_outreach::module(),
                         sdk::standalone_context("core.assistant.phone_outreach", "/nonexistent/qov-home"));
    return true;
  }();
  (void)done;
}

}  // namespace build_cards_fakes
