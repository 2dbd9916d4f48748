// The readiness auditor as `qov-server call` reaches it: the catalogue and its texts, the declarations, the probes,
// the needs of calls and prompts, the verdict and the strips.
#include <gtest/gtest.h>

#include "core/assistant/readiness/readiness.h"
#include "core/get_ready/get_ready.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Every key variable the catalogue probes, unset for the test.
struct NoKeys {
  ScopedEnv a{"OPENAI_API_KEY", nullptr};
  ScopedEnv b{"REPLICATE_API_TOKEN", nullptr};
  ScopedEnv c{"FAL_API_KEY", nullptr};
  ScopedEnv d{"RUNWAY_API_KEY", nullptr};
  ScopedEnv e{"BANANA_API_KEY", nullptr};
  ScopedEnv f{"QOV_EVIDENCE_SERVER", nullptr};
  ScopedEnv g{"QOV_READINESS_HIDE", nullptr};
  ScopedEnv h{"QOV_READINESS_FAKE", nullptr};
};

class ReadinessAuditor : public ::testing::Test {
 protected:
  NoKeys env_;
  TempDir home_{"qov-readiness"};
  ModuleCalls call_{core::assistant::readiness::module(), home_.path()};

  Json req(const std::string& id) { return call_("_requirement", Json::array({id})); }
  std::string evaluate(const std::string& id, const Json& http = nullptr) {
    return call_("evaluate", Json::array({req(id), http})).get<std::string>();
  }
  void store_key(const std::string& name, const std::string& value) {
    home_.write("keys/" + name + ".key", value);
  }
};

// ---- catalogue and texts ------------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, CatalogueHoldsSixteenRequirementsInOrder) {
  Json t = call_("tables", Json::array());
  std::vector<std::string> ids;
  for (const auto& [id, r] : t["REQUIREMENTS"].items()) {
    ids.push_back(id);
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["optional"], r["kind"] == "package") << id;
    if (r["kind"] == "package") {
      const std::string pkg = id.substr(8);
      EXPECT_EQ(r["where"], "qov://get-ready/" + pkg);
      EXPECT_EQ(r["where_label"], "Şimdi kur");
      EXPECT_TRUE(r["guide"].is_null());
      ASSERT_EQ(r["probes"].size(), 1u);
      EXPECT_EQ(r["probes"][0]["kind"], "package");
      EXPECT_EQ(r["probes"][0]["path"], pkg);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"key.openai", "key.replicate", "key.image_any", "key.animation_any",
                                           "account.social", "account.stripe_site", "signing.distribution",
                                           "setting.apple", "setting.github", "setting.email", "package.web",
                                           "package.apple", "package.android", "package.pictures", "package.games",
                                           "setting.vercel"}));
  EXPECT_EQ(t["REQUIREMENTS"]["key.openai"]["where"], "qov://settings/api-keys#openai");
  EXPECT_EQ(t["REQUIREMENTS"]["key.openai"]["guide"], "openai");
  EXPECT_EQ(t["REQUIREMENTS"]["key.replicate"]["where"], "qov://settings/api-keys#replicate");
  EXPECT_EQ(t["REQUIREMENTS"]["key.replicate"]["guide"], "apiKeys");
  EXPECT_EQ(t["REQUIREMENTS"]["key.replicate"]["where_label"], "Ayarlar › API Keys");
  EXPECT_EQ(t["EN"].size(), 16u);
}

TEST_F(ReadinessAuditor, PublicHasTheNineMembers) {
  Json p = call_("Requirement.public", Json::array({req("account.social")}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "label", "why", "where", "where_label", "guide",
                                            "optional", "state"}));
  EXPECT_EQ(p["state"], "missing");
  EXPECT_TRUE(p["guide"].is_null());
  EXPECT_EQ(call_("Requirement.public", Json::array({req("key.openai"), "ok"}))["state"], "ok");
}

TEST_F(ReadinessAuditor, KeyMakerFillsTheGeneratedTexts) {
  Json r = call_("_key", Json::array({"key.fal", "FAL_API_KEY", "fal_api_key", "fal.ai anahtarı"}));
  EXPECT_EQ(r["where"], "qov://settings/api-keys#fal");
  EXPECT_EQ(r["guide"], "apiKeys");
  EXPECT_EQ(r["why"], "Bu iş fal.ai anahtarı ile çalışır; anahtar olmadan istek sağlayıcıya ulaşmaz.");
  EXPECT_EQ(r["probes"][0]["config_key"], "fal_api_key");
}

TEST_F(ReadinessAuditor, LocalizePicksTheLanguage) {
  Json games = call_("Requirement.public", Json::array({req("package.games"), "ok"}));
  games["blocks"] = Json::array({"module"});
  for (const Json& lang : {Json("tr"), Json("TR-tr"), Json("tr_TR.UTF-8")}) {
    EXPECT_EQ(call_("localize", Json::array({games, lang})), games) << lang;
  }
  for (const Json& lang : {Json("en"), Json("de"), Json(""), Json(nullptr)}) {
    Json en = call_("localize", Json::array({games, lang}));
    EXPECT_EQ(en["label"], "This needs the game engine. Install it now?") << lang;
    EXPECT_EQ(en["where_label"], "Install now");
    EXPECT_EQ(en["where"], "qov://get-ready/games");
    EXPECT_EQ(en["state"], "ok");
    EXPECT_EQ(en["blocks"], Json::array({"module"}));
  }
  Json odd = {{"id", "setting.nothing"}, {"label", "x"}};
  EXPECT_EQ(call_("localize", Json::array({odd, "en"})), odd);
  EXPECT_EQ(call_("localize", Json::array({Json{{"label", "x"}}, "en"})), (Json{{"label", "x"}}));
  EXPECT_NE(call_.type_error("localize", Json::array({Json::array(), "en"})), "no TypeError");
  EXPECT_NE(call_.type_error("localize", Json::array({odd, 3})), "no TypeError");
}

// ---- declarations -------------------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, EveryCatalogModuleIsDeclared) {
  EXPECT_EQ(call_("undeclared_modules", Json::array()), Json::array());
  EXPECT_EQ(call_("declared", Json::array({"retention"})), true);
  EXPECT_EQ(call_("declared", Json::array({"push"})), false);
  EXPECT_NE(call_.type_error("declared", Json::array({1})), "no TypeError");
  Json app = call_("_package_needs", Json::array({"app"}));
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ(app[0]["needs"], Json::array({"package.apple"}));
  EXPECT_EQ(app[1]["needs"], Json::array({"package.android"}));
  EXPECT_EQ(app[0]["path"], "(?!)");
  Json gamedev = call_("_package_needs", Json::array({"gamedev"}));
  EXPECT_EQ(gamedev[0]["needs"], Json::array({"package.games"}));
  EXPECT_EQ(gamedev[1]["needs"], Json::array({"package.pictures"}));
  EXPECT_EQ(call_("_package_needs", Json::array({"agents"})), Json::array());
}

// ---- tool and intent needs ----------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, ToolNeedsFollowPathMethodAndBody) {
  struct Case {
    std::string module, path;
    Json extra;
    Json want;
  };
  const std::string img = "/assets/image/generate";
  const std::string ship = "/projects/{project_id}/deploy/trigger";
  const std::vector<Case> cases = {
      {"gamedev", img, {{"body", {{"provider", "OpenAI"}}}}, {"key.openai"}},
      {"gamedev", img, {{"body", {{"provider", "GPT-image-1"}}}}, {"key.openai"}},
      {"gamedev", img, {{"body", {{"provider", "replicate"}}}}, {"key.replicate"}},
      {"gamedev", img, {{"body", {{"provider", "auto"}}}}, {"key.image_any"}},
      {"gamedev", img, {{"body", {{"provider", ""}}}}, {"key.image_any"}},
      {"gamedev", img, {{"body", {{"provider", nullptr}}}}, {"key.image_any"}},
      {"gamedev", img, Json::object(), {"key.image_any"}},
      {"gamedev", img, {{"body", {{"provider", "fal"}}}}, Json::array()},
      {"gamedev", img, {{"body", {{"provider", "fal"}}}, {"any_args", true}},
       {"key.openai", "key.replicate", "key.image_any"}},
      {"gamedev", img, {{"method", "GET"}}, Json::array()},
      {"gamedev", img, {{"method", "post"}, {"body", {{"provider", "replicate"}}}}, {"key.replicate"}},
      {"media", "/animations/animate-image", {{"body", {{"provider", "runway"}}}}, Json::array()},
      {"media", "/animations/generate", Json::object(), {"key.animation_any"}},
      {"deploy", ship, {{"body", {{"channel", "TestFlight"}}}}, {"signing.distribution", "setting.apple"}},
      {"deploy", ship, {{"body", {{"channel", "vercel"}}}}, Json::array()},
      {"deploy", ship, Json::object(), Json::array()},
      {"deploy", ship, {{"any_args", true}}, {"signing.distribution", "setting.apple"}},
      {"deploy", "/projects/x/vercel/link", Json::object(), {"setting.vercel"}},
      {"store", "/apps/1/submit", Json::object(), {"signing.distribution"}},
      {"app", "(?!)", {{"any_args", true}}, Json::array()},
      {"app", "", {{"any_args", true}}, Json::array()},
      {"code", "/git/commit", {{"any_args", true}}, Json::array()},
      {"nomodule", img, Json::object(), Json::array()},
  };
  for (const auto& c : cases) {
    Json kw = c.extra;
    kw["path"] = c.path;
    Json args = {{"module_id", c.module}};
    args.update(kw);
    EXPECT_EQ(call_("tool_needs", args), c.want) << c.module << " " << kw.dump();
  }
  EXPECT_EQ(call_("tool_needs", Json{{"module_id", "gamedev"}, {"path", nullptr}}), Json::array());
  EXPECT_NE(call_.type_error("tool_needs", Json{{"module_id", "gamedev"}, {"path", img}, {"body", Json::array()}}),
            "no TypeError");
  EXPECT_NE(call_.type_error("tool_needs", Json{{"module_id", 3}, {"path", img}}), "no TypeError");
}

TEST_F(ReadinessAuditor, IntentNeedsReadThePromptWords) {
  struct Case {
    std::string module, prompt;
    Json want;
  };
  const std::vector<Case> cases = {
      {"growth", "Plan the marketing. Do not publish anything", Json::array()},
      {"growth", "Share the launch post", {"account.social"}},
      {"growth", "bunu paylaşın", {"account.social"}},
      {"growth", "publish the plan, but do not publish the images", {"account.social"}},
      {"growth", "no need to share", Json::array()},
      {"growth", "don\u2019t share", {"account.social"}},
      {"app", "Build an iPhone app", {"package.apple"}},
      {"app", "never use xcode", Json::array()},
      {"app", "an android apk please", {"package.android"}},
      {"web", "use free images for the hero", {"package.pictures"}},
      {"media", "make it with FLUX", {"key.replicate"}},
      {"gamedev", "draw it with gpt image", {"key.openai"}},
      {"gamedev", "", Json::array()},
      {"code", "share and publish", Json::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_("intent_needs", Json::array({c.module, c.prompt})), c.want) << c.module << ": " << c.prompt;
  }
}

TEST_F(ReadinessAuditor, NegationCoversTheFourteenCharactersBefore) {
  struct Case {
    std::string word, folded;
    bool want;
  };
  const std::vector<Case> cases = {
      {"publish", "do not publish anything, just plan", true},
      {"publish", "publish it, do not publish drafts", false},
      {"publish", "plan the post now and never publish it", true},
      {"publish", "do not worry about the plan, publish it", false},
      {"publish", "do not, under any circumstances, publish", false},
      {"publish", "without publishing", true},
      {"share", "aslashare", true},
      {"share", "nevertheless share", true},
      {"share", "nothing here", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_("_only_negated", Json::array({c.word, c.folded})), c.want) << c.folded;
  }
}

// ---- probes and states --------------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, FieldWalksNestedObjectsOnly) {
  Json obj = {{"providers", {{"stripe", {{"connected", true}}}}}, {"list", Json::array({1})}};
  EXPECT_EQ(call_("_field", Json::array({obj, "providers.stripe.connected"})), true);
  EXPECT_TRUE(call_("_field", Json::array({obj, "providers.paypal.connected"})).is_null());
  EXPECT_TRUE(call_("_field", Json::array({obj, "list.0"})).is_null());
  EXPECT_TRUE(call_("_field", Json::array({"text", "a"})).is_null());
  EXPECT_NE(call_.type_error("_field", Json::array({obj, 1})), "no TypeError");
}

TEST_F(ReadinessAuditor, KeyRequirementsReadTheKeyStoreThenTheEnvironment) {
  EXPECT_EQ(evaluate("key.image_any"), "missing");
  {
    ScopedEnv fal("FAL_API_KEY", "sk-fal");
    EXPECT_EQ(evaluate("key.image_any"), "ok");
  }
  store_key("banana_api_key", "b-123\n");
  EXPECT_EQ(evaluate("key.animation_any"), "ok");
  store_key("openai_api_key", "  ");
  EXPECT_EQ(evaluate("key.openai"), "missing");
  // A stored key that cannot be read makes the look-up raise: unknown, not missing.
  std::filesystem::create_directories(home_.path() / "keys" / "replicate.api_token.key");
  EXPECT_EQ(evaluate("key.image_any"), "unknown");
  EXPECT_EQ(evaluate("key.replicate"), "unknown");
}

TEST_F(ReadinessAuditor, HttpProbesJudgeTheAnswer) {
  auto with = [&](const std::string& id, const Json& answer) {
    Json table = Json::object();
    for (const char* p : {"/social/accounts", "/site-payments/status", "/config/apple-signing/status",
                          "/config/deploy-credentials"}) {
      table[p] = answer;
    }
    return evaluate(id, table);
  };
  const Json connected = Json::array({Json{{"status", "expired"}}, Json{{"status", "connected"}}});
  EXPECT_EQ(with("account.social", Json::array({200, Json{{"accounts", connected}}})), "ok");
  EXPECT_EQ(with("account.social", Json::array({200, Json{{"accounts", Json::array()}}})), "missing");
  EXPECT_EQ(with("account.social", Json::array({200, Json{{"accounts", Json::array({"connected"})}}})), "missing");
  EXPECT_EQ(with("account.social", Json::array({200, Json{{"accounts", {{"status", "connected"}}}}})), "missing");
  EXPECT_EQ(with("account.stripe_site", Json::array({200, Json{{"providers", Json::object()}}})), "missing");
  EXPECT_EQ(with("account.stripe_site", Json::array({500, Json::object()})), "unknown");
  EXPECT_EQ(with("account.stripe_site", Json::array({404, Json::object()})), "unknown");
  EXPECT_EQ(with("setting.github", Json::array({200, "plain text"})), "missing");
  for (const Json& v : {Json(0), Json(""), Json(false)}) {
    EXPECT_EQ(with("setting.github", Json::array({200, Json{{"has_github", v}}})), "missing") << v;
  }
  for (const Json& v : {Json(1), Json("yes"), Json(true)}) {
    EXPECT_EQ(with("setting.github", Json::array({200, Json{{"has_github", v}}})), "ok") << v;
  }
  // A request that fails (no answer for the path) and no getter at all: unknown.
  EXPECT_EQ(evaluate("setting.github", Json::object()), "unknown");
  EXPECT_EQ(evaluate("setting.github"), "unknown");
}

TEST_F(ReadinessAuditor, ProbeAnswersCombine) {
  Json r = req("key.image_any");
  r["id"] = "key.custom";
  r["probes"] = Json::array({Json{{"kind", "http"}, {"path", "/a"}, {"field", "x"}},
                             Json{{"kind", "env"}, {"env", "OPENAI_API_KEY"}}});
  EXPECT_EQ(call_("evaluate", Json::array({r, nullptr})), "unknown");
  {
    ScopedEnv key("OPENAI_API_KEY", "sk");
    EXPECT_EQ(call_("evaluate", Json::array({r, nullptr})), "ok");
  }
  r["probes"] = Json::array({Json{{"kind", "smoke"}}});
  EXPECT_EQ(call_("evaluate", Json::array({r, nullptr})), "unknown");
  r["probes"] = Json::array();
  EXPECT_EQ(call_("evaluate", Json::array({r, nullptr})), "missing");
}

TEST_F(ReadinessAuditor, PackagesFollowTheInstallerState) {
  EXPECT_EQ(evaluate("package.web"), "missing");
  core::get_ready::mark(home_.path(), "web", "installing");
  EXPECT_EQ(evaluate("package.web"), "ok");
  core::get_ready::mark(home_.path(), "web", "installed");
  EXPECT_EQ(evaluate("package.web"), "ok");
  home_.write("get_ready/state.json", "not json");
  EXPECT_EQ(evaluate("package.web"), "unknown");
}

TEST_F(ReadinessAuditor, HideListActsOnlyInEvidenceMode) {
  ScopedEnv key("OPENAI_API_KEY", "sk");
  ScopedEnv gh("QOV_READINESS_HIDE", " key.openai , ,setting.github ");
  EXPECT_EQ(evaluate("key.openai"), "ok");
  {
    ScopedEnv mode("QOV_EVIDENCE_SERVER", "true");
    EXPECT_EQ(evaluate("key.openai"), "ok");
  }
  ScopedEnv mode("QOV_EVIDENCE_SERVER", "1");
  EXPECT_EQ(evaluate("key.openai"), "missing");
  EXPECT_EQ(call_("_evidence_only", Json::array({"QOV_READINESS_HIDE"})),
            Json::array({"key.openai", "setting.github"}));
  Json ok = {{"/config/deploy-credentials", Json::array({200, Json{{"has_github", true}}})}};
  EXPECT_EQ(evaluate("setting.github", ok), "missing");
}

// ---- the verdict --------------------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, WebVerdictWarnsAboutTheMissingPackage) {
  Json v = call_("check", Json{{"module_id", "web"}});
  EXPECT_EQ(v["status"], "warning");
  EXPECT_EQ(v["checked"], Json::array({"package.web"}));
  EXPECT_EQ(v["missing"], Json::array());
  EXPECT_EQ(v["ok"], Json::array());
  ASSERT_EQ(v["warnings"].size(), 1u);
  const Json& item = v["warnings"][0];
  EXPECT_EQ(item["id"], "package.web");
  EXPECT_EQ(item["state"], "missing");
  EXPECT_EQ(item["optional"], true);
  EXPECT_EQ(item["where"], "qov://get-ready/web");
  EXPECT_EQ(item["where_label"], "Install now");
  EXPECT_EQ(item["package"], "web");
  for (const char* k : {"size_text", "download_mb", "minutes"}) EXPECT_TRUE(item.contains(k)) << k;

  Json skipped = call_("check", Json{{"module_id", "web"}, {"skip", {"package.web"}}});
  EXPECT_EQ(skipped["status"], "ready");
  EXPECT_EQ(skipped["ok"], Json::array({"package.web"}));
  EXPECT_EQ(skipped["warnings"], Json::array());

  Json tr = call_("check", Json{{"module_id", "web"}, {"lang", "tr-TR"}});
  EXPECT_EQ(tr["warnings"][0]["where_label"], "Şimdi kur");

  Json none = call_("check", Json{{"module_id", "web"}, {"need_ids", Json::array()}});
  EXPECT_EQ(none["status"], "ready");
  EXPECT_EQ(none["checked"], Json::array());
}

TEST_F(ReadinessAuditor, RequiredMissingBlocksAndSkipDoesNotFreeIt) {
  Json v = call_("check", Json{{"module_id", "deploy"},
                               {"need_ids", {"setting.github", "key.openai"}},
                               {"skip", {"key.openai"}},
                               {"tool", "/deploy/github"},
                               {"blocks", {{"key.openai", {"x"}}}}});
  EXPECT_EQ(v["status"], "missing");
  EXPECT_EQ(v["tool"], "/deploy/github");
  ASSERT_EQ(v["missing"].size(), 1u);
  EXPECT_EQ(v["missing"][0]["id"], "key.openai");
  EXPECT_EQ(v["missing"][0]["blocks"], Json::array({"x"}));
  ASSERT_EQ(v["warnings"].size(), 1u);
  EXPECT_EQ(v["warnings"][0]["state"], "unknown");
  EXPECT_EQ(v["warnings"][0]["blocks"], Json::array());
  EXPECT_FALSE(v["warnings"][0].contains("size_text"));
  std::vector<std::string> keys;
  for (const auto& [k, val] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "module", "tool", "missing", "warnings", "ok", "checked"}));
  EXPECT_NE(call_.type_error("check", Json{{"module_id", "web"}, {"blocks", Json::array()}}), "no TypeError");
  EXPECT_NE(call_.type_error("check", Json{{"module_id", "web"}, {"need_ids", "package.web"}}), "no TypeError");
}

TEST_F(ReadinessAuditor, FakePrerequisitesInEvidenceMode) {
  ScopedEnv fake("QOV_READINESS_FAKE", " web:setting.fake ,web,web:,growth:key.openai,web:package.web");
  EXPECT_EQ(call_("module_needs", Json::array({"web"})), Json::array({"package.web"}));
  ScopedEnv mode("QOV_EVIDENCE_SERVER", "1");
  EXPECT_EQ(call_("module_needs", Json::array({"web"})), Json::array({"package.web", "setting.fake"}));
  for (const char* lang : {"en", "tr"}) {
    Json v = call_("check", Json{{"module_id", "web"}, {"lang", lang}});
    EXPECT_EQ(v["status"], "missing");
    EXPECT_EQ(v["checked"], Json::array({"package.web", "setting.fake"}));
    ASSERT_EQ(v["missing"].size(), 1u);
    EXPECT_EQ(v["missing"][0]["label"], "Sahte ön koşul (setting.fake)");
    EXPECT_EQ(v["missing"][0]["where_label"], "Setup Guide");
  }
  Json blocks = call_("all_needs", Json::array({"analytics"}));
  EXPECT_EQ(blocks, Json::object());
}

// ---- strips and the guide -----------------------------------------------------------------------------------------

TEST_F(ReadinessAuditor, AllNeedsListsWhatEachNeedBlocks) {
  Json web = call_("all_needs", Json::array({"web"}));
  EXPECT_EQ(web, (Json{{"package.web", {"module"}}, {"package.pictures", {"(?!)"}}}));
  Json deploy = call_("all_needs", Json::array({"deploy"}));
  EXPECT_EQ(deploy["signing.distribution"],
            Json::array({"/deploy/testflight", "/projects/{project_id}/deploy/trigger"}));
  EXPECT_EQ(call_("all_needs", Json::array({"store"}))["signing.distribution"][0], "testflight|/submit");
}

TEST_F(ReadinessAuditor, ScreenStrips) {
  for (const char* panel : {"gameDev", "social", "marketing", "nowhere"}) {
    EXPECT_TRUE(call_("check_screen", Json{{"panel", panel}}).is_null()) << panel;
    EXPECT_TRUE(call_("check_screen", Json{{"panel", panel}, {"screen", "main"}}).is_null()) << panel;
  }
  Json ps = call_("check_screen", Json{{"panel", "projectSettings"}, {"screen", "deploy"}});
  EXPECT_EQ(ps["checked"], Json::array({"setting.vercel", "signing.distribution", "setting.apple", "setting.github",
                                        "setting.email"}));
  EXPECT_EQ(ps["status"], "warning");  // no getter: the server's endpoints cannot tell
  EXPECT_EQ(ps["warnings"][0]["blocks"], Json::array({"vercel"}));
  EXPECT_EQ(ps["warnings"][2]["blocks"],
            Json::array({"/deploy/testflight", "/projects/{project_id}/deploy/trigger"}));
  EXPECT_EQ(ps["panel"], "projectSettings");
  EXPECT_EQ(ps["screen"], "deploy");

  Json gallery = call_("check_screen", Json{{"panel", "gallery"}});
  EXPECT_EQ(gallery["checked"], Json::array({"key.openai", "key.replicate", "key.image_any", "key.animation_any"}));
  EXPECT_EQ(gallery["missing"][3]["blocks"], Json::array({"/animations/(generate|animate-image)"}));

  Json arch = call_("check_screen", Json{{"panel", "architect"}});
  EXPECT_EQ(arch["checked"], Json::array({"signing.distribution", "setting.apple"}));

  Json cost = call_("check_screen", Json{{"panel", "cost"}});
  EXPECT_EQ(cost["status"], "ready");
  EXPECT_EQ(cost["checked"], Json::array());
  EXPECT_EQ(cost["panel"], "cost");
  EXPECT_TRUE(cost["screen"].is_null());
  EXPECT_EQ(call_("screen_needs", Json::array({"gameDev", nullptr})), Json::array());
  EXPECT_TRUE(call_("screen_needs", Json::array({"git", "x"})).is_null());
}

TEST_F(ReadinessAuditor, SetupGuideListsEveryRequirement) {
  Json en = call_("all_requirements", Json::object());
  ASSERT_EQ(en.size(), 16u);
  for (const auto& item : en) {
    const std::string id = item["id"];
    const bool server_read = id.starts_with("account.") || id.starts_with("signing.") || id.starts_with("setting.");
    EXPECT_EQ(item["state"], server_read ? "unknown" : "missing") << id;
    EXPECT_FALSE(item.contains("blocks"));
  }
  EXPECT_EQ(en[0]["label"], "OpenAI API key");
  Json tr = call_("all_requirements", Json{{"lang", "tr"}});
  EXPECT_EQ(tr[0]["label"], "OpenAI API anahtarı");
}

TEST_F(ReadinessAuditor, GetterParsesJsonOrKeepsText) {
  Json g = call_("asgi_getter", Json::array({Json{{"/a", {200, "{\"x\": 1}"}}, {"/b", {503, "down"}}}}));
  EXPECT_EQ(g["/a"], Json::array({200, Json{{"x", 1}}}));
  EXPECT_EQ(g["/b"], Json::array({503, "down"}));
  EXPECT_EQ(call_("evaluate", Json::array({req("account.stripe_site"), g})), "unknown");  // no answer for its path
}

}  // namespace
