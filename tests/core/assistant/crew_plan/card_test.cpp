// Reachability, suggestions, links and layout, the card's life (build, public, from_public, refresh, blocking) and
// Team-screen teams.
#include <gtest/gtest.h>

#include "core/assistant/crew_plan/crew_plan.h"
#include "lib/py/re.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace crew_card_test {

using namespace core::assistant::crew_plan;
using qov::Json;
using V = std::vector<std::string>;

// Both catalogs are full, the clock is fixed at 1,000,000 seconds so quota reset times can be
// compared against it, and groq is an available compatible provider with one model, "llama". The
// availability flags keep their defaults, which the table below treats as connected.
Environment full_env() {
  Environment env;
  env.claude_models = {"opus", "sonnet", "haiku", "fable"};
  env.codex_models = {"gpt-6-astra", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna"};
  env.now = 1'000'000;
  env.compat = Json{{"groq", {{"available", true}, {"models", Json::array({{{"id", "llama"}}})}}}};
  return env;
}

// reach returns whether the key can run and, when it cannot, a reason that must match the whole
// regular expression. A full Codex quota blocks only while its reset time is still ahead: a reset
// at "now", no reset time, or 99.9% all pass. A picture model is blocked only when the OpenAI key
// is known to be missing. A compatible provider blocks when it is absent from env.compat, when it
// reports it is not available (with its own reason if it gives one), or when the model is not in
// its list.
TEST(CrewReach, VerdictTable) {
  const struct {
    std::string name;
    std::string key;
    std::function<void(Environment&)> change;
    bool ok;
    std::string reason;  // a regular expression
  } cases[] = {
      {"unknown key", "gpt-4", nullptr, false, "bilinmeyen model: gpt-4"},
      {"claude without a session", "opus", [](Environment& e) { e.claude_available = false; }, false,
       "Claude Code oturumu yok"},
      {"claude in the catalog", "opus", nullptr, true, ""},
      {"claude missing from the catalog", "fable", [](Environment& e) { e.claude_models = {"sonnet", "opus"}; }, false,
       R"(Claude Fable 5\.1 Claude Code CLI'de yok \(CLI yalnız: opus, sonnet\))"},
      {"claude with an empty catalog", "opus", [](Environment& e) { e.claude_models.clear(); }, false,
       R"(Claude Opus 5\.5 Claude Code CLI'de yok \(CLI yalnız: \))"},
      {"codex without a session", "astra", [](Environment& e) { e.codex_available = false; }, false,
       "Codex CLI oturumu yok"},
      {"codex missing from the catalog", "luna", [](Environment& e) { e.codex_models = {"gpt-6-astra"}; }, false,
       "GPT-5.6 Luna Codex kataloğunda yok"},
      {"quota used, reset ahead", "astra",
       [](Environment& e) { e.codex_quota = Json{{"used_percent", 100}, {"resets_at", e.now + 1}}; }, false,
       "Codex haftalık kotası dolu — \\w{3} \\d\\d \\w{3} \\d\\d:\\d\\d yenilenir"},
      {"quota used, reset now", "astra",
       [](Environment& e) { e.codex_quota = Json{{"used_percent", 100}, {"resets_at", e.now}}; }, true, ""},
      {"quota nearly used", "astra",
       [](Environment& e) { e.codex_quota = Json{{"used_percent", 99.9}, {"resets_at", e.now + 100}}; }, true, ""},
      {"quota with no reset", "astra", [](Environment& e) { e.codex_quota = Json{{"used_percent", 100}}; }, true, ""},
      {"picture without a key", "gpt-image", [](Environment& e) { e.openai_key = "missing"; }, false,
       "OpenAI API anahtarı yok \\(Ayarlar → API anahtarları\\)"},
      {"picture, key unknown", "gpt-image", nullptr, true, ""},
      {"provider not connected", "lmstudio/qwen", nullptr, false,
       "LM Studio is not connected: test it in Settings, Keys"},
      {"provider down with a reason", "groq/llama",
       [](Environment& e) { e.compat["groq"] = Json{{"available", false}, {"reason", "rate limited"}}; }, false,
       "rate limited"},
      {"provider down", "groq/llama", [](Environment& e) { e.compat["groq"] = Json{{"available", false}}; }, false,
       "Groq does not answer"},
      {"model not loaded", "groq/mixtral", nullptr, false, "Groq has no model called mixtral loaded now"},
      {"provider model loaded", "groq/llama", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    Environment env = full_env();
    if (c.change) c.change(env);
    auto [ok, reason] = reach(c.key, env);
    EXPECT_EQ(ok, c.ok) << c.name;
    // For rows that can run, the pattern is empty, so the reason must be empty too.
    EXPECT_TRUE(py::re::fullmatch(c.reason, reason)) << c.name << ": " << reason;
  }
}

// annotate sets reachable, reason, provider and skills, with skills taken from the callback by
// role key. It never changes the chosen model or the alternatives. A text-only model on a role
// that works in the project is blocked with a reason that names the roles it fits.
TEST(CrewReach, AnnotateFillsTheRoleAndNeverSwapsItsModel) {
  const Environment env = full_env();
  // Gives each role one skill whose id is the role key plus "-1", so the test can see which key
  // was asked for.
  const SkillsFor skills = [](const std::string& key) { return std::vector<Json>{Json{{"id", key + "-1"}, {"name", "S"}}}; };

  PlanRole writer{"writer", "Copy", "groq/llama"};
  annotate(writer, env, skills);
  EXPECT_TRUE(writer.reachable);
  EXPECT_EQ(writer.provider, "groq");
  EXPECT_EQ(writer.skills, std::vector<Json>{(Json{{"id", "writer-1"}, {"name", "S"}})});

  // The fourth field is the alternatives list; it must come through annotate unchanged.
  PlanRole coder{"coder", "Code", "groq/llama", {"opus"}};
  annotate(coder, env, skills);
  EXPECT_FALSE(coder.reachable);
  EXPECT_EQ(coder.reason, "Groq · llama answers in text only, so it fits Copy, Product, Design, Reviewer or Research; "
                          "this role works in the project, so pick a Claude or Codex model");
  EXPECT_EQ(coder.model, "groq/llama");
  EXPECT_EQ(coder.alternatives, V{"opus"});

  PlanRole offline{"coder", "Code", "lmstudio/qwen"};
  annotate(offline, env, skills);
  EXPECT_EQ(offline.reason, "LM Studio is not connected: test it in Settings, Keys");

  // A model nobody knows is a role that cannot run, not a failure; nothing the card said about its runner stays.
  PlanRole unknown{"coder", "Code", "gpt-4"};
  // These runner fields come from the card and must be cleared, because the model does not
  // resolve.
  unknown.provider = "claude";
  unknown.model_id = "opus";
  annotate(unknown, env, skills);
  EXPECT_FALSE(unknown.reachable);
  EXPECT_EQ(unknown.reason, "bilinmeyen model: gpt-4");
  EXPECT_EQ(unknown.provider, "");
  EXPECT_EQ(unknown.model_id, "");

  // A role with modules never set gets the role's defaults, here ["backend"]. A list explicitly
  // set to empty is kept empty.
  PlanRole backend{"backend", "Backend", "sonnet"};
  annotate(backend, env, {});
  EXPECT_EQ(backend.modules, V{"backend"});
  PlanRole none{"backend", "Backend", "sonnet"};
  none.modules = V{};
  annotate(none, env, {});
  EXPECT_EQ(none.modules, V{});
  // An empty schedule on a reporter gets the default text, while a schedule the user set is kept.
  PlanRole reporter{"reporter", "R", "sonnet"}, kept{"reporter", "R", "sonnet"};
  kept.schedule = "daily at 8";
  annotate(reporter, env, {});
  annotate(kept, env, {});
  EXPECT_EQ(reporter.schedule, "every weekday at 09:00");
  EXPECT_EQ(kept.schedule, "daily at 8");
}

// A plan whose roles are annotated, then judged by the module rule.
CrewPlan judged(std::vector<PlanRole> roles) {
  CrewPlan plan;
  plan.roles = std::move(roles);
  for (auto& r : plan.roles) annotate(r, full_env(), {});
  _module_reach(plan);
  return plan;
}

// Builds a role whose label is its key and whose modules are set explicitly.
PlanRole with_modules(std::string key, std::string model, V modules) {
  PlanRole r{key, key, model};
  r.modules = std::move(modules);
  return r;
}

// A role with modules needs a Claude model, and its lead must be on Claude too. A Codex role with
// modules fails even under a Claude lead, while sales with growth on Codex passes. With no lead,
// the first Claude or Codex role leads and is left unjudged. A role that was already blocked keeps
// its first reason. _labels maps known module ids to their labels and keeps unknown ids as they
// are.
TEST(CrewReach, ModuleRule) {
  auto p1 = judged({PlanRole{"lead", "Lead", "opus"}, with_modules("coder", "astra", {"web"})});
  EXPECT_EQ(p1.roles[1].reason, "coder works with Qov's Web tools; only a Claude model gets them (pick Opus, Sonnet or Haiku)");
  auto p2 = judged({PlanRole{"lead", "Lead", "astra"}, with_modules("coder", "sonnet", {"web"})});
  EXPECT_EQ(p2.roles[1].reason, "coder works with Qov's Web tools, which a Claude lead hands over; the lead runs on Codex");
  auto p3 = judged({PlanRole{"lead", "Lead", "opus"}, with_modules("coder", "sonnet", {"web"})});
  EXPECT_TRUE(p3.roles[1].reachable);
  // No lead: the first Claude or Codex role leads and is not judged.
  auto p4 = judged({with_modules("design", "astra", {"app"}), with_modules("coder", "sonnet", {"web"})});
  EXPECT_TRUE(p4.roles[0].reachable);
  EXPECT_NE(p4.roles[1].reason.find("the lead runs on Codex"), std::string::npos);
  auto p5 = judged({PlanRole{"lead", "Lead", "astra"}, with_modules("visuals", "gpt-image", {"media"})});
  EXPECT_NE(p5.roles[1].reason.find("only a Claude model gets them"), std::string::npos);
  auto p6 = judged({PlanRole{"lead", "Lead", "opus"}, with_modules("sales", "astra", {"growth"}),
                    with_modules("coder", "luna", {"web"})});
  EXPECT_TRUE(p6.roles[1].reachable);
  EXPECT_FALSE(p6.roles[2].reachable);  // a Codex coder with modules
  // A role that is already unable to run keeps its first reason.
  auto p7 = judged({PlanRole{"lead", "Lead", "opus"}, with_modules("coder", "gpt-4", {"web"})});
  EXPECT_EQ(p7.roles[1].reason, "bilinmeyen model: gpt-4");
  EXPECT_EQ(_labels({"web", "nowhere"}), "Web, nowhere");
  EXPECT_EQ(_labels({}), "");
}


// Builds roles whose label equals the key, one per (key, model) pair.
std::vector<PlanRole> roles_of(std::vector<std::pair<std::string, std::string>> rows) {
  std::vector<PlanRole> out;
  for (auto& [key, model] : rows) out.push_back(PlanRole{key, key, model});
  return out;
}

// Turns each suggestion into "kind role model", so the expected list can be written as plain
// strings.
V reasons(const std::vector<Suggestion>& s) {
  V out;
  for (const auto& x : s) out.push_back(x.kind + " " + x.role + " " + x.model);
  return out;
}

// Suggestions come back in a fixed order: a missing tester, then a missing lead, then
// prompt-driven roles and model swaps. A team with no coder-type role gets no tester or lead
// suggestion. A visuals role counts only when it is on gpt-image. "pixel art" prompts suggest Opus
// for visuals on other models and Astra for a Haiku coder, and nothing is suggested when the
// prompt's needs are already met.
TEST(CrewSuggestions, RulesAndTheMeasuredChip) {
  const struct {
    std::string prompt;
    std::vector<std::pair<std::string, std::string>> roles;
    V want;
  } cases[] = {
      {"plain words", {{"coder", "opus"}}, {"add_role qa sonnet"}},
      {"plain words", {{"coder", "opus"}, {"design", "sonnet"}}, {"add_role qa sonnet", "add_role lead opus"}},
      {"plain words", {{"design", "opus"}, {"design", "sonnet"}}, {}},
      {"a logo please", {{"visuals", "gpt-image"}}, {}},
      {"a logo please", {{"visuals", "opus"}}, {"add_role visuals gpt-image"}},
      {"a logo please", {{"visuals", "gpt-4"}}, {"add_role visuals gpt-image"}},
      {"Rakip araştırması", {{"writer", "sonnet"}}, {"add_role research sonnet"}},
      {"supermarketing", {{"research", "sonnet"}}, {}},
      {"build the app", {}, {"add_role coder sonnet"}},
      {"build the app", {{"writer", "sonnet"}}, {}},
      {"pixel art tileset", {{"visuals", "opus"}}, {}},
      {"pixel art tileset", {{"visuals", "terra"}}, {"use_model visuals opus"}},
      {"a tileset sprite", {{"visuals", "terra"}}, {"add_role visuals gpt-image", "use_model visuals opus"}},
      {"pixel art walk cycle", {{"coder", "haiku"}, {"qa", "sonnet"}}, {"add_role lead opus", "use_model coder astra"}},
      {"pixel art walk cycle", {{"visuals", "gpt-image"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reasons(suggestions(c.prompt, roles_of(c.roles))), c.want) << c.prompt;
  }
  // The measured chip names the measured best model and the one it would replace, and it carries
  // evidence in parentheses.
  const auto chip = _measured_model_suggestions("pixel art tileset", roles_of({{"visuals", "terra"}}));
  ASSERT_EQ(chip.size(), 1u);
  EXPECT_NE(chip[0].reason.find(": Claude Opus 5.5 measured best. Use it instead of GPT-5.6 Terra?"), std::string::npos);
  EXPECT_NE(chip[0].evidence.find(" ("), std::string::npos);
}

// default_links chains "hands" links between the non-lead roles in the given order, and the last
// one "reports" to the lead. Without a lead there are no links at all.
TEST(CrewLinks, DefaultsAndCleaning) {
  auto text = [](const Json& links) {
    V out;
    for (const auto& l : links) out.push_back(l["from"].get<std::string>() + ">" + l["to"].get<std::string>() + ":" +
                                             l["kind"].get<std::string>());
    return out;
  };
  EXPECT_EQ(text(default_links({"lead", "product", "design", "ios", "qa"})),
            (V{"product>design:hands", "design>ios:hands", "ios>qa:hands", "qa>lead:reports"}));
  EXPECT_EQ(text(default_links({"lead", "devops"})), (V{"devops>lead:reports"}));
  EXPECT_EQ(text(default_links({"lead", "research", "writer"})), (V{"research>writer:hands", "writer>lead:reports"}));
  EXPECT_TRUE(default_links({}).empty());
  EXPECT_TRUE(default_links({"sales", "qa"}).empty());

  const V team = {"lead", "qa", "coder"};
  // A null links value gives an empty list, even in strict mode.
  EXPECT_TRUE(clean_links(nullptr, team, true).empty());
  const struct {
    Json entry;
    std::string strict_error;
  } bad[] = {
      {Json{{"from", "qa"}, {"to", "lead"}, {"kind", "Hands"}}, "unknown link kind: Hands"},
      {Json{{"from", "qa"}, {"to", "qa"}}, "qa cannot be linked to itself"},
      {Json{{"to", "qa"}}, "a link names a role not on the team: None to qa"},
      {Json("qa"), "a link names a role not on the team: None to None"},
      {Json{{"from", "qa"}, {"to", "web"}}, "a link names a role not on the team: qa to web"},
      {Json{{"from", 7}, {"to", "qa"}}, "a link names a role not on the team: 7 to qa"},
  };
  // The lenient mode drops the bad entry and keeps the good one, whose kind defaults to "hands".
  // The strict mode raises TeamSpecError with the exact message. A missing or non-object endpoint
  // shows as None, and a number shows as its digits.
  for (const auto& b : bad) {
    const Json links = Json::array({Json{{"from", "coder"}, {"to", "qa"}}, b.entry});
    EXPECT_EQ(text(clean_links(links, team)), V{"coder>qa:hands"}) << b.entry.dump();
    try {
      clean_links(links, team, true);
      ADD_FAILURE() << "no error for " << b.entry.dump();
    } catch (const TeamSpecError& e) {
      EXPECT_EQ(std::string(e.what()), b.strict_error);
    }
  }
  const Json same = Json{{"from", "coder"}, {"to", "qa"}, {"kind", "hands"}};
  const Json report = Json{{"from", "coder"}, {"to", "qa"}, {"kind", "reports"}};
  // Duplicates are found by from, to and kind together: the same pair as "hands" and as "reports"
  // counts as two links.
  EXPECT_EQ(clean_links(Json::array({same, report, same, same}), team).size(), 2u);

  // 41 roles each link to the next one and the one after that. Because (i+1) and (i+2) differ
  // modulo 41, every pair is distinct.
  V many;
  Json links = Json::array();
  for (int i = 0; i < 41; ++i) many.push_back("r" + std::to_string(i));
  for (int i = 0; i < 41; ++i) {
    links.push_back(Json{{"from", many[i]}, {"to", many[(i + 1) % 41]}});
    links.push_back(Json{{"from", many[i]}, {"to", many[(i + 2) % 41]}});
  }
  links.erase(links.begin() + 81, links.end());  // 81 distinct links
  // The lenient mode keeps the first 80 distinct links. The strict mode refuses a list that has
  // more than 80.
  EXPECT_EQ(clean_links(links, many).size(), 80u);
  EXPECT_THROW(clean_links(links, many, true), TeamSpecError);
  Json repeated = links;
  repeated.erase(repeated.begin() + 80);
  for (int i = 0; i < 5; ++i) repeated.push_back(repeated[i]);  // 85 entries, 80 distinct
  // Repeated entries do not count toward the cap, so 85 entries with only 80 distinct ones pass
  // even in strict mode.
  EXPECT_EQ(clean_links(repeated, many, true).size(), 80u);
}

// The first usable entry for each team role is kept, in input order. The first lead entry has a
// null x and is skipped, the "250" string is read as 250.0, and later leads are dropped.
// Coordinates are clamped to 0..4000 and rounded to one decimal (12.34 gives 12.3, 0.25 gives
// 0.2). Entries for roles not on the team, entries without a key, and non-objects are dropped.
TEST(CrewLinks, Layout) {
  const Json layout = Json::array({
      Json{{"key", "qa"}, {"x", -10}, {"y", 4500}},
      Json{{"key", "lead"}, {"x", nullptr}, {"y", 5}},
      Json{{"key", "lead"}, {"x", "250"}, {"y", 12.34}},
      Json{{"key", "lead"}, {"x", 1}, {"y", 1}},
      Json{{"key", "coder"}, {"x", 4000.04}, {"y", 0.25}},
      Json{{"key", "web"}, {"x", 1}, {"y", 1}},
      Json{{"x", 1}, {"y", 1}},
      Json("qa"),
  });
  const Json want = Json::array({Json{{"key", "qa"}, {"x", 0.0}, {"y", 4000.0}},
                                 Json{{"key", "lead"}, {"x", 250.0}, {"y", 12.3}},
                                 Json{{"key", "coder"}, {"x", 4000.0}, {"y", 0.2}}});
  EXPECT_EQ(clean_layout(layout, {"qa", "lead", "coder"}), want);
  EXPECT_TRUE(clean_layout(nullptr, {"qa"}).empty());
}

// HOME points at a temporary folder while each test runs. home_ is declared before env_, so the
// path exists when env_ is built. skills_ gives each role one skill named "<key> skill".
class CrewCard : public ::testing::Test {
 protected:
  qov::testing::TempDir home_{"crew-home"};
  qov::testing::ScopedEnv env_{"HOME", home_.path().string()};
  Environment e_ = full_env();
  SkillsFor skills_ = [](const std::string& key) { return std::vector<Json>{Json{{"id", key}, {"name", key + " skill"}}}; };
};

TEST_F(CrewCard, BuildTheWorkedSentence) {
  // The id is "team-" plus ten hex digits and differs between two builds of the same sentence. The
  // plan is proposed with no blocking lines. The picture role hands its work to the coder, and the
  // coder reports to the lead. A sentence that names no roles gives an empty plan with no links.
  const CrewPlan a = build("set up a team: Astra/Fable leads, Opus codes, GPT Image 2.5 draws", e_, skills_, 4);
  const CrewPlan b = build("set up a team: Astra/Fable leads, Opus codes, GPT Image 2.5 draws", e_, skills_);
  EXPECT_TRUE(py::re::fullmatch("team-[0-9a-f]{10}", a.id));
  EXPECT_NE(a.id, b.id);
  ASSERT_EQ(a.roles.size(), 3u);
  EXPECT_EQ(a.roles[0].provider, "codex");
  EXPECT_EQ(a.roles[1].model_label, "Claude Opus 5.5");
  EXPECT_EQ(a.roles[2].model_id, "gpt-image-2.5-flare");
  EXPECT_EQ(a.roles[1].skills[0]["name"], "coder skill");
  EXPECT_EQ(a.project_seq, 4);
  EXPECT_FALSE(b.project_seq.has_value());
  EXPECT_EQ(a.status, "proposed");
  EXPECT_EQ(reasons(a.suggestions), V{"add_role qa sonnet"});
  EXPECT_EQ(a.links, Json::parse(R"([{"from":"visuals","to":"coder","kind":"hands"},
                                      {"from":"coder","to":"lead","kind":"reports"}])"));
  EXPECT_TRUE(blocking(a).empty());

  const CrewPlan empty = build("hello there", e_, skills_);
  EXPECT_TRUE(empty.roles.empty());
  EXPECT_TRUE(empty.links.empty());
}

TEST_F(CrewCard, PublicAndBackRoundTrip) {
  // public_ writes its keys, and each role's keys, in this fixed order. from_public gives back an
  // equal plan, directly and after a round trip through dump and parse.
  const CrewPlan plan = build("set up a team: Astra/Fable leads, Opus codes with web, a tester", e_, skills_, 2);
  const Json card = plan.public_();
  V keys;
  for (const auto& [k, v] : card.items()) keys.push_back(k);
  EXPECT_EQ(keys, (V{"id", "prompt", "roles", "suggestions", "project_seq", "status", "created_at", "links", "source"}));
  V role_keys;
  for (const auto& [k, v] : card["roles"][0].items()) role_keys.push_back(k);
  EXPECT_EQ(role_keys, (V{"key", "label", "model", "alternatives", "skills", "reachable", "reason", "provider",
                          "model_id", "model_label", "modules", "schedule"}));
  EXPECT_EQ(from_public(card), plan);
  EXPECT_EQ(from_public(Json::parse(card.dump())), plan);  // through the wire too
}

// Fields nobody reads (colour) are ignored, a missing status becomes "proposed", and a missing
// created_at becomes the current time. A string source becomes null, and a link to a role not on
// the team is dropped. An explicit null status stays null.
TEST_F(CrewCard, FromPublicReadsLenientlyWhereItMay) {
  Json card = build("team: Opus codes, a tester", e_, skills_).public_();
  card["roles"][0]["colour"] = "red";
  card.erase("status");
  card.erase("created_at");
  card["source"] = "chat";
  card["links"].push_back(Json{{"from", "coder"}, {"to", "web"}});
  const CrewPlan p = from_public(card);
  EXPECT_EQ(p.status, "proposed");
  EXPECT_NEAR(p.created_at.get<double>(), now_seconds(), 5);
  EXPECT_TRUE(p.source.is_null());
  EXPECT_EQ(p.links.size(), 1u);
  Json null_status = card;
  null_status["status"] = nullptr;
  EXPECT_TRUE(from_public(null_status).status.is_null());

  // Returns true only for TypeError or KeyError; any other exception escapes and fails the test.
  auto refused = [&](std::function<void(Json&)> change) {
    Json c = card;
    change(c);
    try {
      from_public(c);
    } catch (const py::TypeError&) {
      return true;
    } catch (const py::KeyError&) {
      return true;
    }
    return false;
  };
  // Suggestions are read strictly: an extra or missing field refuses the card, as do a missing id,
  // a role without a model, a null role or null roles.
  EXPECT_TRUE(refused([](Json& c) { c["suggestions"][0]["extra"] = 1; }));
  EXPECT_TRUE(refused([](Json& c) { c["suggestions"][0].erase("reason"); }));
  EXPECT_TRUE(refused([](Json& c) { c.erase("id"); }));
  EXPECT_TRUE(refused([](Json& c) { c["roles"][0].erase("model"); }));
  EXPECT_TRUE(refused([](Json& c) { c["roles"].push_back(nullptr); }));
  EXPECT_TRUE(refused([](Json& c) { c["roles"] = nullptr; }));
  EXPECT_THROW(from_public(Json::array()), py::TypeError);
}

// recheck annotates the card again from scratch and returns it with a "blocking" list. The forged
// provider and reachable flag are replaced, an unknown key, a repeated key and unknown modules
// each get a reason, and blocking lists "label: reason" in role order.
TEST_F(CrewCard, CardComingBackIsCheckedAgainNeverTrusted) {
  Json card = build("team: Opus leads, Sonnet codes, a tester", e_, skills_).public_();
  // The user's edits: a coder on a model that cannot run, the tester removed, forged verdicts and runners.
  card["roles"][1]["model"] = "luna";
  card["roles"][1]["provider"] = "claude";
  card["roles"][1]["reachable"] = true;
  card["roles"].erase(2);
  card["roles"].push_back(Json{{"key", "hacker"}, {"label", "H"}, {"model", "opus"}});
  card["roles"].push_back(Json{{"key", "lead"}, {"label", "L2"}, {"model", "opus"}});
  card["roles"].push_back(Json{{"key", "writer"}, {"label", "W"}, {"model", "sonnet"},
                               {"modules", Json::array({"settings", "nowhere"})}});
  Environment env = e_;
  env.codex_models = {"gpt-6-astra"};
  const Json checked = recheck(card, env, skills_);
  const Json& roles = checked["card"]["roles"];
  EXPECT_EQ(roles[1]["provider"], "codex");
  EXPECT_FALSE(roles[1]["reachable"]);
  // After the tester at index 2 is erased, the three pushed roles land at indexes 2, 3 and 4.
  EXPECT_EQ(roles[2]["reason"], "unknown role: hacker");
  EXPECT_EQ(roles[3]["reason"], "lead is on the team twice");
  EXPECT_EQ(roles[4]["reason"], "unknown module: settings, nowhere");
  EXPECT_EQ(checked["blocking"],
            Json::array({"Code: GPT-5.6 Luna Codex kataloğunda yok", "H: unknown role: hacker",
                         "Lead: lead is on the team twice", "Copy: unknown module: settings, nowhere"}));
  // Links to the removed tester are dropped, and the tester suggestion comes back.
  for (const auto& l : checked["card"]["links"]) EXPECT_NE(l["to"], "qa");
  EXPECT_EQ(checked["card"]["suggestions"][0]["role"], "qa");  // the tester is gone again

  // Picking a model that runs clears the line on the next check.
  Json fixed = build("team: Opus leads, Sonnet codes", e_, skills_).public_();
  fixed["roles"][1]["model"] = "luna";
  // The blocking line comes from the model alone: the forged reachable=false does not keep the
  // astra coder blocked.
  EXPECT_EQ(recheck(fixed, env, skills_)["blocking"].size(), 1u);
  fixed["roles"][1]["model"] = "astra";
  fixed["roles"][1]["reachable"] = false;
  EXPECT_TRUE(recheck(fixed, env, skills_)["blocking"].empty());
}

// refresh annotates the plan again under the given environment and recomputes its suggestions.
// Links whose roles are gone are removed, and the defaults are not drawn again.
TEST_F(CrewCard, RefreshAndBlockingInRoleOrder) {
  CrewPlan plan = build("team: Opus leads, Sonnet codes, Haiku tests", e_, skills_);
  plan.roles[1].model = "gpt-4";
  plan.roles[2].model = "astra";
  Environment env = e_;
  env.codex_available = false;
  refresh(plan, env, skills_);
  EXPECT_EQ(blocking(plan), (V{"Code: bilinmeyen model: gpt-4", "Testing: Codex CLI oturumu yok"}));
  plan.roles.erase(plan.roles.begin() + 2);
  refresh(plan, e_, skills_);
  EXPECT_TRUE(plan.links.empty());  // both links of the tester went with it; nothing is redrawn
  EXPECT_EQ(reasons(plan.suggestions), V{"add_role qa sonnet"});
}

// check_spec raises for the first problem in role order. An unknown role is reported before its
// model (boss with gpt-4). Unknown modules are listed in input order, "settings" is not accepted
// here, and a plain string entry counts as an unknown role.
TEST_F(CrewCard, CheckSpecMessages) {
  const struct {
    Json roles;
    std::string message;
  } cases[] = {
      {Json::array(), "the team has no members"},
      {Json::parse(R"([{"model":"opus"}])"), "unknown role: None"},
      {Json::parse(R"([{"key":"boss"}])"), "unknown role: boss"},
      {Json::parse(R"([{"key":"coder"},{"key":"coder"}])"), "coder is on the team twice"},
      {Json::parse(R"([{"key":"coder","model":""}])"), "unknown model: "},
      {Json::parse(R"([{"key":"coder","model":"gpt-4"}])"), "unknown model: gpt-4"},
      {Json::parse(R"([{"key":"boss","model":"gpt-4"}])"), "unknown role: boss"},
      {Json::parse(R"([{"key":"coder","modules":["x","web","y"]}])"), "unknown module: x, y"},
      {Json::parse(R"([{"key":"coder","modules":["settings"]}])"), "unknown module: settings"},
      {Json::parse(R"([{"key":"qa"},{"key":"boss"},{"key":"lead","model":"x"}])"), "unknown role: boss"},
      {Json::parse(R"(["coder"])"), "unknown role: coder"},
  };
  for (const auto& c : cases) {
    try {
      check_spec(c.roles);
      ADD_FAILURE() << "accepted " << c.roles.dump();
    } catch (const TeamSpecError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.roles.dump();
    }
  }
  // A null model, a repeated module and an empty module list are all accepted.
  EXPECT_NO_THROW(check_spec(Json::parse(R"([{"key":"coder","model":null,"modules":["web","web"]},
                                               {"key":"writer","model":"groq/llama","modules":[]}])")));
  // A non-array spec raises TypeError instead of TeamSpecError.
  EXPECT_THROW(check_spec(Json::object()), py::TypeError);
}

TEST_F(CrewCard, FromRolesBuildsTheSameCard) {
  const Json roles = Json::parse(R"([
      {"key":"qa","model":null,"skills":["text",{"id":"t","name":"T"}]},
      {"key":"lead","model":"opus","colour":"red"},
      {"key":"coder","modules":["web","web"]},
      {"key":"reporter","schedule":false},
      {"key":"analyst","schedule":")" + std::string(100, 'x') + R"("}])");
  // The roles come back in a fixed order, not in input order. A null model takes the role's
  // default (sonnet for qa), and string skills are dropped. Modules lose duplicates, a schedule of
  // false takes the default, and a schedule longer than 80 characters is cut to 80.
  const CrewPlan plan = from_roles("Build it", roles, e_, skills_, 3, nullptr, Json{{"template", "app"}});
  V keys;
  for (const auto& r : plan.roles) keys.push_back(r.key);
  EXPECT_EQ(keys, (V{"lead", "coder", "qa", "analyst", "reporter"}));
  EXPECT_EQ(plan.roles[2].model, "sonnet");
  EXPECT_EQ(plan.roles[2].skills, std::vector<Json>{(Json{{"id", "t"}, {"name", "T"}})});
  EXPECT_EQ(plan.roles[1].modules, V{"web"});
  EXPECT_EQ(plan.roles[4].schedule, "every weekday at 09:00");
  EXPECT_EQ(plan.roles[3].schedule, std::string(80, 'x'));
  EXPECT_EQ(plan.source, (Json{{"template", "app"}}));
  EXPECT_EQ(plan.project_seq, 3);
  // With no links given, default_links is applied to the keys in their input order.
  EXPECT_EQ(plan.links, default_links({"qa", "lead", "coder", "reporter", "analyst"}));
  // An empty links array means no links at all. A link to a role not on the team raises, because
  // links handed in here are checked strictly.
  EXPECT_TRUE(from_roles("x", roles, e_, skills_, std::nullopt, Json::array()).links.empty());
  EXPECT_THROW(from_roles("x", roles, e_, skills_, std::nullopt, Json::parse(R"([{"from":"qa","to":"web"}])")),
               TeamSpecError);
  EXPECT_NE(from_roles("x", roles, e_, skills_).id, from_roles("x", roles, e_, skills_).id);
}

}  // namespace crew_card_test
