// The team card's vocabulary, model keys and the reading of a team sentence.
#include <gtest/gtest.h>

#include <fstream>

#include "core/assistant/crew_plan/crew_plan.h"
#include "lib/py/re.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace crew_sentence_test {

using namespace core::assistant::crew_plan;
using qov::Json;
using V = std::vector<std::string>;

// Pins the tables the planner reads: 22 roles each found again by BY_KEY, 26 distinct ordered
// pairs in _HANDS(), and nine templates.
TEST(CrewVocabulary, TablesHoldWhatTheRestReliesOn) {
  ASSERT_EQ(ROLES().size(), 22u);
  for (const auto& r : ROLES()) {
    // Every role defaults to "sonnet" except three, each with its own model: reviewer "fable",
    // visuals "gpt-image" and lead "opus".
    const std::string want = r.key == "reviewer" ? "fable" : r.key == "visuals" ? "gpt-image" : r.key == "lead" ? "opus"
                                                                                                               : "sonnet";
    EXPECT_EQ(r.default_model, want) << r.key;
    // Compared by address, so BY_KEY must hand back the very entry inside ROLES(), not a copy.
    EXPECT_EQ(BY_KEY(r.key), &r);
  }
  // sales has empty template roles and modules, while reporter and analyst carry equal modules
  // lists.
  EXPECT_TRUE(BY_KEY("sales")->template_roles.empty());
  EXPECT_TRUE(BY_KEY("sales")->modules.empty());
  EXPECT_EQ(BY_KEY("reporter")->modules, BY_KEY("analyst")->modules);
  EXPECT_EQ(_HANDS().size(), 26u);
  // The set drops duplicates, so equal sizes of 26 prove that no pair appears twice.
  std::set<std::pair<std::string, std::string>> unique(_HANDS().begin(), _HANDS().end());
  EXPECT_EQ(unique.size(), 26u);
  // A pair is ordered: ("design", "coder") is listed but ("coder", "design") is not, so a lookup
  // must use the order the table holds.
  EXPECT_TRUE(unique.count({"design", "coder"}));
  EXPECT_FALSE(unique.count({"coder", "design"}));

  const Json& t = TEMPLATES();
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(t[0]["roles"][1], (Json{{"key", "coder"}, {"model", "sonnet"}}));  // no model given: the default
  // Template 7 is the one whose id is "qov".
  const Json& qov = t[7];
  EXPECT_EQ(qov["id"], "qov");
  // Role 6 carries an explicit empty modules array while role 2 has no modules key at all, so an
  // empty list and an absent one stay distinct in the JSON.
  EXPECT_EQ(qov["roles"][6], (Json{{"key", "android"}, {"model", "astra"}, {"modules", Json::array()}}));
  EXPECT_FALSE(qov["roles"][2].contains("modules"));
  // Across all nine templates exactly two roles carry a schedule, both of them reporters with the
  // same weekday text.
  int schedules = 0;
  for (const auto& team : t) {
    for (const auto& r : team["roles"]) {
      if (r.contains("schedule")) {
        ++schedules;
        EXPECT_EQ(r["key"], "reporter");
        EXPECT_EQ(r["schedule"], "every weekday at 09:00");
      }
    }
  }
  EXPECT_EQ(schedules, 2);
}

TEST(CrewVocabulary, TurkishPattern) {
  // The match is case-sensitive: "Lazim" counts as Turkish and "LAZIM" does not.
  for (const auto& [text, turkish] : std::vector<std::pair<std::string, bool>>{
           {"Bir ekip kur", true}, {"şirket", true}, {"Vet the code", false}, {"Lazim", true}, {"LAZIM", false}}) {
    EXPECT_EQ(py::re::search(_TURKISH, text).has_value(), turkish) << text;
  }
}

TEST(CrewVocabulary, RecordDefaults) {
  // Built from key, label and model only, so every other field keeps its default.
  PlanRole a{"coder", "Code", "opus"}, b{"qa", "Testing", "sonnet"};
  EXPECT_TRUE(a.reachable);
  // modules starts unset (nullopt), which is not the same as an empty list.
  EXPECT_FALSE(a.modules.has_value());
  a.alternatives.push_back("sonnet");
  // b's list stays empty after a's push, so each role owns its own alternatives.
  EXPECT_TRUE(b.alternatives.empty());
  CrewPlan plan;
  EXPECT_EQ(plan.status, "proposed");
  // created_at holds seconds as a JSON number, stamped at construction, within 5 of now_seconds().
  EXPECT_NEAR(plan.created_at.get<double>(), now_seconds(), 5);
  EXPECT_TRUE(plan.links.empty());
  EXPECT_TRUE(plan.source.is_null());
  // With no lead role lead() is null; with two leads it returns the first one, "A".
  EXPECT_EQ(plan.lead(), nullptr);
  plan.roles = {PlanRole{"lead", "A", "opus"}, PlanRole{"lead", "B", "sonnet"}};
  EXPECT_EQ(plan.lead()->label, "A");
  Environment env;
  // A fresh Environment counts both tools as available, the openai key as "unknown" and the codex
  // quota as null.
  EXPECT_EQ(env.openai_key, "unknown");
  EXPECT_TRUE(env.claude_available && env.codex_available);
  EXPECT_TRUE(env.codex_quota.is_null());
  // TeamSpecError is caught through py::ValueError with its message intact, so handlers of
  // ValueError also see it.
  try {
    throw TeamSpecError("the team has no members");
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "the team has no members");
  }
}

TEST(CrewModels, FixedRowsAndProviderKeys) {
  EXPECT_EQ(MODELS().at("opus").label, "Claude Opus 5.5");
  // at() throws KeyError on an unknown key, while get() gives nullopt and contains() gives false.
  EXPECT_THROW(MODELS().at("gpt-4"), py::KeyError);
  EXPECT_FALSE(MODELS().get("gpt-4").has_value());
  EXPECT_FALSE(MODELS().contains("gpt-4"));

  // A provider key is answered without a fixed row: provider and model are split at the first
  // slash and the label is "Groq · " plus the model.
  const auto groq = MODELS().get("groq/llama-3.3-70b-versatile");
  ASSERT_TRUE(groq.has_value());
  EXPECT_EQ(groq->provider, "groq");
  EXPECT_EQ(groq->model, "llama-3.3-70b-versatile");
  EXPECT_EQ(groq->label, "Groq · llama-3.3-70b-versatile");
  EXPECT_TRUE(MODELS().contains("groq/x"));
  EXPECT_EQ(MODELS().values().size(), 10u);  // looked-up keys are never stored
  // The last stored row is gpt-image-sunburst.
  EXPECT_EQ(MODELS().values().back().key, "gpt-image-sunburst");
  EXPECT_EQ(MODELS().get("openrouter/meta/llama"), std::nullopt);  // not a preset here
  // Only the first slash splits: "lmstudio/meta/llama" gives provider lmstudio and model
  // "meta/llama".
  EXPECT_EQ(MODELS().get("lmstudio/meta/llama")->model, "meta/llama");
  // Refused: an empty or blank model part, an unknown provider, and a provider spelled with a
  // capital.
  for (const std::string key : {"groq/", "groq/   ", "acme/x", "Groq/x"}) EXPECT_FALSE(MODELS().contains(key)) << key;
  // The model part is kept as written: "groq/ llama " gives model " llama " and a label with two
  // spaces after the dot.
  const auto spaced = MODELS().get("groq/ llama ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->model, " llama ");
  EXPECT_EQ(spaced->label, "Groq ·  llama ");
}

// _codex_default reads the model line of .codex/config.toml under HOME and falls back to astra.
TEST(CrewModels, CodexDefaultFromTheUsersConfig) {
  qov::testing::TempDir home("crew-home");
  // HOME points at a fresh empty folder, so no config exists yet and astra is expected.
  qov::testing::ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(_codex_default(), "astra");
  std::filesystem::create_directories(home.path() / ".codex");
  // Per case: an indented model line is not read, an unknown gpt model gives astra and ends the
  // search, an empty value is passed over for the next model line, and a model line after a
  // [profile] header still counts.
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {"model = \"gpt-5.6-sol\"\n", "sol"},
      {"model=\"gpt-5.6-terra\"", "terra"},
      {"  model = \"gpt-5.6-sol\"\n", "astra"},
      {"model = \"gpt-9\"\n", "astra"},
      {"model = \"\"\nmodel = \"gpt-5.6-luna\"\n", "luna"},
      {"model = \"gpt-9\"\nmodel = \"gpt-5.6-luna\"\n", "astra"},
      {"model_provider = \"x\"\n[profile]\nmodel = \"gpt-5.6-sol\"\n", "sol"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the file; the temporary stream closes and flushes it before
    // _codex_default reads it.
    std::ofstream(home.path() / ".codex" / "config.toml") << c.text;
    EXPECT_EQ(_codex_default(), c.key) << c.text;
  }
}

TEST(CrewModels, NamedChatModel) {
  // Lowercase "opus" is not picked while "Opus" and "OPUS" are; the image model and "codex" give
  // nothing; "XOpus ile" still gives opus, yet "withOpus" and "with Opusx" give nothing; "with Sol
  // and Luna" yields sol.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"make it with Opus", "opus"},    {"make it with opus", std::nullopt}, {"Sonnet ile yaz", "sonnet"},
      {"using opus-5.5", "opus"},       {"with Sol and Luna", "sol"},        {"with GPT Image 2.5", std::nullopt},
      {"with codex", std::nullopt},     {"with opus, Sonnet ile", "sonnet"}, {"XOpus ile", "opus"},
      {"with OPUS", "opus"},            {"withOpus", std::nullopt},          {"with Opusx", std::nullopt},
  };
  for (const auto& [prompt, key] : cases) {
    const auto m = named_chat_model(prompt);
    EXPECT_EQ(m ? std::optional<std::string>(m->key) : std::nullopt, key) << prompt;
  }
}

TEST(CrewSentence, FoldingIntentAndLabels) {
  EXPECT_EQ(_fold("İstanbul"), "istanbul");
  EXPECT_EQ(_fold("ŞÖÇ"), "soc");
  EXPECT_EQ(_fold("Takım Kur"), "takim kur");
  EXPECT_EQ(_fold("GELİŞTİRİCİ"), "gelistirici");
  EXPECT_EQ(_fold(""), "");
  // "steam with friends" counts as a team request, so the English word is found inside a longer
  // one; "Ekibimi kur" does not count.
  for (const auto& [prompt, team] : std::vector<std::pair<std::string, bool>>{
           {"Yeni bir ekip kuralım", true}, {"TAKIM KUR", true}, {"Ekibimi kur", false},
           {"steam with friends", true}, {"make me a website", false}}) {
    EXPECT_EQ(is_team_request(prompt), team) << prompt;
  }
  // An unknown key comes back as the label; Turkish text ("bir şey", "Opus ve Sonnet") gives the
  // Turkish label, "Opus codes" the English one.
  EXPECT_EQ(label_of("nobody", "x"), "nobody");
  EXPECT_EQ(label_of("coder", "bir şey"), "Kodlama");
  EXPECT_EQ(label_of("coder", "Opus ve Sonnet"), "Kodlama");
  EXPECT_EQ(label_of("coder", "Opus codes"), "Code");
}

TEST(CrewSentence, ClausesModelsAndRoles) {
  // Clauses split at commas, semicolons, newlines and a full stop followed by a space; only the
  // text after the first colon is read, "AND" does not split, and blank clauses are dropped.
  EXPECT_EQ(_clauses("team: A, B; C"), (V{"A", "B", "C"}));
  EXPECT_EQ(_clauses("Opus codes. Sonnet tests"), (V{"Opus codes", "Sonnet tests"}));
  EXPECT_EQ(_clauses("Opus codes.Sonnet tests"), (V{"Opus codes.Sonnet tests"}));
  EXPECT_EQ(_clauses("Opus AND Sonnet"), (V{"Opus AND Sonnet"}));
  EXPECT_EQ(_clauses("a: b: c"), (V{"b: c"}));
  EXPECT_EQ(_clauses("x:  ,  ;\n"), V{});

  qov::testing::TempDir home("crew-home");
  qov::testing::ScopedEnv env("HOME", home.path().string());  // no Codex configuration: astra
  // _models_in lists each model once, in the order met: "Astra/Fable" yields both and "opus or
  // opus-5.5" one opus; bare "codex" maps to _codex_default (astra here) and "Codex (Sol)" to sol;
  // "opusx" and "codexy" match nothing.
  const std::vector<std::pair<std::string, V>> models = {
      {"Astra/Fable leads", {"astra", "fable"}}, {"Claude Opus 5.5 leads", {"opus"}},
      {"GPT-5.6 Sol tests", {"sol"}},            {"GPT Image 2.5 Sunburst", {"gpt-image-sunburst"}},
      {"opus or opus-5.5", {"opus"}},            {"opusx", {}},
      {"codex tests", {"astra"}},                {"Codex (Sol) tests", {"sol"}},
      {"codexy", {}},
  };
  for (const auto& [clause, keys] : models) EXPECT_EQ(_models_in(clause), keys) << clause;

  // "an ios developer" lands on ios, and a clause with no role word gives null.
  const std::vector<std::pair<std::string, std::string>> roles = {
      {"a tester", "qa"},
      {"Opus codes.Sonnet tests", "coder"},  // 'code' and 'test' tie: the earlier role
      {"Opus leads", "lead"},
      {"codex tests", "qa"},                 // the model's name is not the word 'code'
      {"Codex reviews the code", "coder"},
      {"an ios developer", "ios"},
      {"nothing here", ""},
  };
  for (const auto& [clause, key] : roles) {
    const Role* r = _role_in(clause);
    EXPECT_EQ(r ? r->key : "", key) << clause;
  }
}

struct Row {
  std::string key, label, model;
  V alternatives;
};

// Per case: "Astra/Fable" makes astra the model with fable as an alternative, while "Astra ve
// Fable" keeps only fable; "a tester" takes qa's default sonnet; a clause with no role word or a
// role already taken adds no row, though its model is still named; lead comes first even when
// written last; after "Opus codes:" only "build me an app" is read, so nothing comes back; an
// unknown model name leaves the role's default.
TEST(CrewSentence, ParseTable) {
  qov::testing::TempDir home("crew-home");
  qov::testing::ScopedEnv env("HOME", home.path().string());
  const struct {
    std::string prompt;
    std::vector<Row> rows;
    V named;
  } cases[] = {
      {"set up a team: Astra/Fable leads, Opus codes, GPT Image 2.5 draws",
       {{"lead", "Lead", "astra", {"fable"}}, {"coder", "Code", "opus", {}}, {"visuals", "Pictures", "gpt-image", {}}},
       {"astra", "fable", "opus", "gpt-image"}},
      {"Opus codes, a tester", {{"coder", "Code", "opus", {}}, {"qa", "Testing", "sonnet", {}}}, {"opus"}},
      {"Opus codes, and someone should test it", {{"coder", "Code", "opus", {}}}, {"opus"}},
      {"Opus codes, some icons", {{"coder", "Code", "opus", {}}}, {"opus"}},
      {"Opus codes, Sonnet codes too", {{"coder", "Code", "opus", {}}}, {"opus", "sonnet"}},
      {"ekip kur: Astra ve Fable kodlasın", {{"coder", "Kodlama", "fable", {}}}, {"astra", "fable"}},
      {"Sonnet tests, Opus leads", {{"lead", "Lead", "opus", {}}, {"qa", "Testing", "sonnet", {}}}, {"sonnet", "opus"}},
      {"Opus codes: build me an app", {}, {}},
      {"team: Gemini codes", {{"coder", "Code", "sonnet", {}}}, {}},
      {"team: codex tests, Opus leads", {{"lead", "Lead", "opus", {}}, {"qa", "Testing", "astra", {}}},
       {"astra", "opus"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    // parse returns the role rows and, apart from them, every model key named in the sentence in
    // order.
    auto [roles, named] = parse(c.prompt);
    ASSERT_EQ(roles.size(), c.rows.size()) << c.prompt;
    for (size_t i = 0; i < roles.size(); ++i) {
      EXPECT_EQ(roles[i].key, c.rows[i].key) << c.prompt;
      EXPECT_EQ(roles[i].label, c.rows[i].label) << c.prompt;
      EXPECT_EQ(roles[i].model, c.rows[i].model) << c.prompt;
      EXPECT_EQ(roles[i].alternatives, c.rows[i].alternatives) << c.prompt;
      EXPECT_EQ(roles[i].provider, "") << "parse leaves the checks' fields alone";
    }
    EXPECT_EQ(named, c.named) << c.prompt;
  }
}

}  // namespace crew_sentence_test
