// The route decision, with the build card's vertical_of and the in-app ads check found by name in the process's
// registry, as the host registers them.
#include <gtest/gtest.h>

#include "core/assistant/app_ads/app_ads.h"
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/route/route.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/module_calls.h"

namespace {

namespace route = core::assistant::route;
using qov::Json;

class RouteDecide : public ::testing::Test {
 protected:
  // Runs once for the suite. Puts build_cards and app_ads in the process-wide registry, where
  // route finds them by name. The home is a path that does not exist.
  static void SetUpTestSuite() {
    for (const sdk::Module& m : {core::assistant::build_cards::module(), core::assistant::app_ads::module()}) {
      sdk::register_module(sdk::Registry::instance(), m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
    }
  }

  // Candidate ids in menu order, for compact comparisons.
  static std::vector<std::string> ids(const Json& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c["id"]);
    return out;
  }

  // Calls route's functions by name with JSON arguments, as a host would.
  qov::testing::ModuleCalls call{route::module()};
};

// The expected decision for one prompt. prompt is only used in failure messages.
struct Want {
  std::string prompt;
  Json decision;
  Json module;
  double confidence;
  std::string reason;
};

// Checks decision, module, confidence and reason. Candidates and entity are left to each test.
// Confidence is compared with EXPECT_DOUBLE_EQ, so values like 0.67 need not be bit-exact.
void expect(const Json& got, const Want& w) {
  EXPECT_EQ(got["decision"], w.decision) << w.prompt << " -> " << got.dump();
  EXPECT_EQ(got["module"], w.module) << w.prompt << " -> " << got.dump();
  EXPECT_DOUBLE_EQ(got["confidence"].get<double>(), w.confidence) << w.prompt << " -> " << got.dump();
  EXPECT_EQ(got["reason"], w.reason) << w.prompt << " -> " << got.dump();
}

TEST_F(RouteDecide, HandPickedAndNamedModules) {
  // The arguments run prompt, context module, project type, forced module, entities and max
  // candidates. A known forced id wins outright with confidence 1.0 and an empty menu.
  Json r = route::decide("Vava Zuz: add music", std::nullopt, std::nullopt, std::string("web"));
  expect(r, {"", "direct", "web", 1.0, "chosen by the user"});
  EXPECT_EQ(r["candidates"], Json::array());

  // "Web" is not the id "web": ask, with a menu of the plain keyword scores (no context bonus).
  r = route::decide("deploy to aws", std::string("deploy"), std::nullopt, std::string("Web"));
  expect(r, {"", "ask", nullptr, 0.0, "unknown module 'Web'"});
  EXPECT_EQ(ids(r["candidates"]), (std::vector<std::string>{"deploy", "app", "gamedev"}));
  EXPECT_EQ(r["candidates"][0]["score"], 2.0);

  // An empty pick counts as none.
  expect(route::decide("Vava Zuz: add music…", std::nullopt, std::nullopt, std::string("")),
         {"", "direct", "gamedev", 1.0, "named in the prompt (Vava Zuz)"});
  // The id before the colon works like the label, and the reason still quotes the label.
  expect(route::decide("gamedev: add music"), {"", "direct", "gamedev", 1.0, "named in the prompt (Vava Zuz)"});
  // Leading spaces, a space before the colon and a different letter case still match the label
  // "Code & repo".
  expect(route::decide("  Code & Repo : run the tests"), {"", "direct", "code", 1.0, "named in the prompt (Code & repo)"});
  // A prefix of 40 letters that name no module matches nothing.
  EXPECT_EQ(route::named_module(std::string(40, 'w') + ": x"), std::nullopt);
  EXPECT_EQ(route::named_module("Web" + std::string(37, ' ') + ": x"), "web");   // 40 characters pass
  EXPECT_EQ(route::named_module("Web" + std::string(38, ' ') + ": x"), std::nullopt);  // 41 do not
  EXPECT_EQ(route::named_module("Wéb: x"), std::nullopt);  // "é" drops out: "wb"
  // A label prefix in another letter case maps to its id.
  EXPECT_EQ(route::named_module("In-app ADS: x"), "ads");
  // "10" before the colon names no module, so scoring decides. One weak match for Tasks & team
  // gives 0.5, which is not enough, so it asks.
  expect(route::decide("10:30 call the team"), {"", "ask", nullptr, 0.5, "too little evidence for Tasks & team"});
}

// Recognized new builds are sent directly at 0.8. Extra web words lift the website case to 0.86.
TEST_F(RouteDecide, NewBuilds) {
  const std::vector<Want> cases = {
      {"Make a game for iPhone only", "direct", "app", 0.8, "a new iPhone game to build"},
      {"Make a browser game with a dragon boss", "direct", "web", 0.8, "a new browser game to build"},
      {"Create a website", "direct", "web", 0.8, "a new website to build"},
      {"Create a website with landing page html css tailwind", "direct", "web", 0.86, "a new website to build"},
      {"Build an app that counts cars from a traffic camera", "direct", "code", 0.8,
       "a new AI vision project to build"},
      {"Build an Android app", "direct", "app", 0.8, "a new app to build"},
      {"Build an iPhone app", "direct", "app", 0.8, "a new app to build"},
      {"Build a React Native app", "direct", "app", 0.8, "a new app to build"},
      {"Build a menu bar app", "direct", "app", 0.8, "a new desktop app to build"},
  };
  for (const auto& c : cases) expect(route::decide(c.prompt), c);
  // A new website whose prompt also scored game vocabulary goes on to the later steps.
  Json r = route::decide("Create a website for my dragon");
  // Game words in a website prompt stop the website shortcut, so a later step gives the reason.
  EXPECT_NE(r["reason"], "a new website to build");
}

// Each shortcut answers at 0.8. Turkish phrasings count, and a dot separates words as a space
// does, as in "our.influencer" and "x.aso".
TEST_F(RouteDecide, AdsStoreListingsAndPresenterVideos) {
  const std::vector<Want> cases = {
      {"put ads in my game", "direct", "ads", 0.8, "ads inside the app or game"},
      {"app store listing", "direct", "store", 0.8, "a store listing"},
      {"play store description", "direct", "store", 0.8, "a store listing"},
      {"mağaza açıklaması", "direct", "store", 0.8, "a store listing"},
      {"aso", "direct", "store", 0.8, "a store listing"},
      {"presenter video", "direct", "persona", 0.8, "a presenter video"},
      {"talking head promo", "direct", "persona", 0.8, "a presenter video"},
      {"reel with an influencer", "direct", "persona", 0.8, "a presenter video"},
      {"influencer clip", "direct", "persona", 0.8, "a presenter video"},
      {"sunucularla bir tanitim filmi ve film", "direct", "persona", 0.8, "a presenter video"},
      {"a video of the product, and after that the spokesperson", "direct", "persona", 0.8, "a presenter video"},
      {"the persona.of the brand then clips then a reel", "direct", "persona", 0.8, "a presenter video"},
      {"SUNUCULARIMIZDAN biri için kısa bir film", "direct", "persona", 0.8, "a presenter video"},
      {"our.influencer reel", "direct", "persona", 0.8, "a presenter video"},
      {"the app.store listing", "direct", "store", 0.8, "a store listing"},
      {"google play keywords", "direct", "store", 0.8, "a store listing"},
      {"x.aso", "direct", "store", 0.8, "a store listing"},
  };
  for (const auto& c : cases) expect(route::decide(c.prompt), c);
  // Word order matters: "influencer clip" is a presenter video, but "clip with an influencer" is
  // not.
  EXPECT_NE(route::decide("clip with an influencer")["reason"], "a presenter video");
  // An ad campaign is growth work, not ads inside the app.
  EXPECT_NE(route::decide("an ad campaign on instagram for my app")["module"], "ads");
}

TEST_F(RouteDecide, ScoresAgainstTheThresholds) {
  // Each case pairs the expected decision with an optional context module.
  const std::vector<std::pair<Want, std::optional<std::string>>> cases = {
      {{"supabase tablo", "direct", "backend", 0.67, "matched: supabase, tablo"}, std::nullopt},
      {{"supabase tablo kolon sql aws gcp", "direct", "backend", 0.53, "matched: supabase, tablo, kolon, sql"},
       "deploy"},
      {{"supabase tablo aws", "ask", nullptr, 0.44, "Backend & database and Deploy & hosting are too close"},
       "deploy"},
      {{"supabase aws", "ask", nullptr, 0.43, "too little evidence for Backend & database"}, "backend"},
      {{"supabase tablo aws gcp", "ask", nullptr, 0.4, "Backend & database and Deploy & hosting are too close"},
       std::nullopt},
      {{"hello there", "ask", nullptr, 0.0, "no module vocabulary in the prompt"}, std::nullopt},
      {{"", "ask", nullptr, 0.0, "no module vocabulary in the prompt"}, std::nullopt},
      {{"?!…", "ask", nullptr, 0.0, "no module vocabulary in the prompt"}, std::nullopt},
  };
  // The context module is passed where given, shifting scores between close modules.
  for (const auto& [w, context] : cases) expect(route::decide(w.prompt, context), w);
  // Even with nothing scored, the menu still offers three modules at score 0 in a fixed order.
  Json none = route::decide("hello there");
  EXPECT_EQ(none["candidates"], (Json::array({Json{{"id", "app"}, {"label", "Apps"}, {"icon", "iphone"}, {"score", 0.0}},
                                              Json{{"id", "gamedev"}, {"label", "Vava Zuz"},
                                                   {"icon", "gamecontroller"}, {"score", 0.0}},
                                              Json{{"id", "web"}, {"label", "Web"}, {"icon", "globe"},
                                                   {"score", 0.0}}})));
}

TEST_F(RouteDecide, EntitiesInTheReason) {
  // An entity row is matched in the prompt without regard to case, and its kind appears in the
  // reason.
  Json backend_row = Json::array({Json{{"name", "Green Leaf"}, {"kind", "persona"}, {"module", "backend"}, {"id", 9}}});
  Json r = route::decide("supabase tablo for green leaf", std::nullopt, std::nullopt, std::nullopt, backend_row);
  // A matching entity of the winning module raises 0.67 for "supabase tablo" to 0.75 and adds "+
  // persona Green Leaf" to the reason.
  expect(r, {"", "direct", "backend", 0.75, "matched: supabase, tablo + persona Green Leaf"});
  // The whole matched row is returned as the entity.
  EXPECT_EQ(r["entity"], backend_row[0]);

  // The bonuses alone lift "app" over the threshold; the row has no kind.
  Json app_row = Json::array({Json{{"name", "Green Leaf"}, {"module", "app"}}});
  // With no kind in the row, the reason calls it a project.
  expect(route::decide("open green leaf", std::string("app"), std::string("ios"), std::nullopt, app_row),
         {"", "direct", "app", 0.71, "matched: project Green Leaf"});

  // An entity of another module leaves the reason to the keywords, and is still returned.
  Json web_row = Json::array({Json{{"name", "Green Leaf"}, {"module", "web"}}});
  r = route::decide("supabase tablo green leaf", std::nullopt, std::nullopt, std::nullopt, web_row);
  // With a web entity, the same keywords give backend 0.5 instead of 0.67, and the reason lists
  // only the keywords.
  expect(r, {"", "direct", "backend", 0.5, "matched: supabase, tablo"});
  EXPECT_EQ(r["entity"], web_row[0]);

  // Every record carries the entity, the hand-picked one too.
  r = route::decide("green leaf", std::nullopt, std::nullopt, std::string("web"), web_row);
  EXPECT_EQ(r["entity"], web_row[0]);
}

TEST_F(RouteDecide, Menu) {
  // The menu holds three candidates by default.
  EXPECT_EQ(ids(route::decide("sprite")["candidates"]), (std::vector<std::string>{"gamedev", "app", "web"}));
  EXPECT_EQ(ids(route::decide("supabase tablo kolon aws gcp git logo kanban")["candidates"]),
            (std::vector<std::string>{"backend", "deploy", "code"}));
  // A maximum of 0 gives an empty menu.
  EXPECT_EQ(route::decide("sprite", std::nullopt, std::nullopt, std::nullopt, nullptr, 0)["candidates"],
            Json::array());
  // Asking for 10 gives five here.
  EXPECT_EQ(ids(route::decide("sprite", std::nullopt, std::nullopt, std::nullopt, nullptr, 10)["candidates"]),
            (std::vector<std::string>{"gamedev", "app", "web", "growth", "media"}));
  // A negative size also gives an empty menu.
  EXPECT_EQ(route::_menu(route::score("sprite"), -2), Json::array());
  // score and _menu also work through the call interface: score's rows feed _menu, which keeps the
  // top 2 with their labels and icons.
  Json rows = call("score", Json::array({"sprite"}));
  EXPECT_EQ(call("_menu", Json::array({rows, 2})),
            Json::array({Json{{"id", "gamedev"}, {"label", "Vava Zuz"}, {"icon", "gamecontroller"}, {"score", 1.0}},
                         Json{{"id", "app"}, {"label", "Apps"}, {"icon", "iphone"}, {"score", 0.0}}}));
}

TEST_F(RouteDecide, ThroughTheCallWithArgumentChecks) {
  Json r = call("decide", Json{{"prompt", "supabase tablo"}});
  // The result has exactly six keys in this fixed order.
  EXPECT_EQ(r.size(), 6u);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"decision", "module", "confidence", "candidates", "entity", "reason"}));
  // The confidence is stored so it serializes as "0.67", not a long binary fraction.
  EXPECT_EQ(r["confidence"].dump(), "0.67");
  // true is taken as a maximum of one candidate.
  EXPECT_EQ(call("decide", Json{{"prompt", "x"}, {"max_candidates", true}})["candidates"].size(), 1u);

  // Each wrong argument type raises a TypeError whose message names that argument.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json{{"prompt", 1}}, "'prompt'"},
      {Json{{"prompt", "x"}, {"context_module", 1}}, "'context_module'"},
      {Json{{"prompt", "x"}, {"project_type", Json::array()}}, "'project_type'"},
      {Json{{"prompt", "x"}, {"forced_module", false}}, "'forced_module'"},
      {Json{{"prompt", "x"}, {"entities", Json::object()}}, "'entities'"},
      {Json{{"prompt", "x"}, {"max_candidates", 2.5}}, "'max_candidates'"},
      {Json{{"prompt", "x"}, {"max_candidates", "3"}}, "'max_candidates'"},
  };
  for (const auto& [args, name] : bad) {
    EXPECT_NE(call.type_error("decide", args).find(name), std::string::npos) << args.dump();
  }
  // Only the prompt may be passed by position, so a second positional value raises a TypeError.
  EXPECT_NE(call.type_error("decide", Json::array({"x", "web"})), "no TypeError");  // only the prompt by position
}

// A decision against rows indexed beforehand is the decision against the rows themselves.
TEST_F(RouteDecide, IndexedRowsDecideAsTheRows) {
  const Json rows = Json::array({Json{{"name", "Green Leaf"}, {"module", "web"}, {"kind", "project"}, {"id", 1}},
                                 Json{{"name", "Nova"}, {"aliases", Json::array({"Nova Prime"})}, {"module", "app"},
                                      {"kind", "persona"}, {"id", 2}}});
  // The index is built once from the rows and compared against decisions over the raw rows.
  const route::EntityIndex index(rows);
  for (const std::string prompt : {"add a login screen to green leaf", "nova prime should post a reel",
                                   "build a landing page for my bakery", "web: fix green leaf's header", "hello"}) {
    // Each prompt is checked with no forced module and with an unknown one.
    for (const auto& forced : {std::optional<std::string>(), std::optional<std::string>("nope")}) {
      EXPECT_EQ(route::decide(prompt, std::nullopt, std::nullopt, forced, index),
                route::decide(prompt, std::nullopt, std::nullopt, forced, rows))
          << prompt;
    }
  }
  EXPECT_EQ(route::decide("add a login screen to green leaf", std::nullopt, std::nullopt, std::nullopt, index)["entity"],
            rows[0]);
}

}  // namespace

namespace {

// The in-app ads check takes the fold of the prompt a decision is making, and folds any other text itself.
TEST_F(RouteDecide, SharesItsFoldOnlyWhileDeciding) {
  // Outside a decide call no shared fold exists, before it and after it.
  EXPECT_EQ(route::folded_in_progress("put ads in my game"), nullptr);
  EXPECT_EQ(route::decide("put ads in my game")["module"], "ads");
  EXPECT_EQ(route::folded_in_progress("put ads in my game"), nullptr);
  // Called directly, the ads check folds the prompt itself and still finds the request.
  EXPECT_TRUE(core::assistant::app_ads::asks_for_in_app_ads("put ads in my game"));
}

}  // namespace
