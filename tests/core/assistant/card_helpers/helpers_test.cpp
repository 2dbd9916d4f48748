// The small helper modules the choices card looks up by name, called as `qov-server call` reaches them.
#include <gtest/gtest.h>

#include "core/assistant/agent_tools/agent_tools.h"
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "core/assistant/infra_support/infra_support.h"
#include "core/assistant/product_language/product_language.h"
#include "core/components/components.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"

namespace {

using qov::Json;
using qov::testing::ModuleCalls;

// chat_language takes the prompt and the app language, either as a positional array or by name
// ("prompt"). Letters that only Turkish uses decide "tr", even against an app language of "de",
// and this also holds for upper case. A plain English sentence gives "en". Words that give no sign
// fall back to the app language, or to "" when none is given.
TEST(ProductLanguage, ChatLanguageTable) {
  ModuleCalls call(core::assistant::product_language::module());
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {Json::array({"a site for my bakery", nullptr}), "en"},
      {Json::array({"bir kafe için site yap", nullptr}), "tr"},
      {Json::array({"Kahve dükkanım için oyun", "de"}), "tr"},  // ı is Turkish's own letter
      {Json::array({"pizzeria napoli", "it"}), "it"},          // no sign: the app's language
      {Json::array({"pizzeria napoli", nullptr}), ""},
      {Json{{"prompt", "ŞEHİR REHBERİ"}}, "tr"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("chat_language", c.args), c.want) << c.args.dump();
}

// group builds a single-choice group. English comes first and is the only option picked, followed
// by the chat language and then the app language. A repeat, English itself, or an empty code adds
// no option. For example, chat "tr" and app "tr" give just en and tr.
TEST(ProductLanguage, GroupOffersChatAndAppLanguagesNextToEnglish) {
  ModuleCalls call(core::assistant::product_language::module());
  struct Case {
    Json chat, app;
    std::vector<std::string> ids;
  } cases[] = {
      {"tr", "de", {"en", "tr", "de"}},
      {"tr", "tr", {"en", "tr"}},
      {"en", nullptr, {"en"}},
      {"", nullptr, {"en"}},
      {nullptr, "xx", {"en", "xx"}},
  };
  for (const auto& c : cases) {
    // gid becomes the group's id, so the same builder can serve more than one group.
    const Json g = call("group", Json{{"vertical", "web"}, {"chat_lang", c.chat}, {"app_lang", c.app},
                                      {"gid", "language"}});
    EXPECT_EQ(g["id"], "language");
    EXPECT_EQ(g["kind"], "single");
    std::vector<std::string> ids;
    int picked = 0;
    for (const auto& o : g["options"]) {
      ids.push_back(o["id"]);
      picked += o["picked"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(ids, c.ids) << c.chat.dump() << c.app.dump();
    EXPECT_EQ(picked, 1);
    EXPECT_TRUE(g["options"][0]["picked"].get<bool>());
  }
  // With no app_lang, the options stop after the chat language, which is labelled by its English
  // name.
  const Json g = call("group", Json{{"vertical", "web"}, {"chat_lang", "tr"}, {"gid", "lang2"}});
  EXPECT_EQ(g["id"], "lang2");
  EXPECT_EQ(g["options"][1]["label"], "Turkish");
  // With no gid, the group is still built, and a code the module does not know is labelled with
  // the code itself.
  EXPECT_EQ(call("group", Json{{"vertical", "web"}, {"app_lang", "xx"}})["options"][1]["label"], "xx");
}

// Exactly these three names are "proven" and get an empty chat note. Any other name, including one
// nobody knows, is "beta" with a note that names it. The calls mix positional and named forms
// ("name", "provider") to check that both are read.
TEST(InfraSupport, LevelsAndNotes) {
  ModuleCalls call(core::assistant::infra_support::module());
  for (const char* proven : {"supabase", "netlify", "vercel"}) {
    EXPECT_EQ(call("level", Json::array({proven})), "proven") << proven;
    EXPECT_EQ(call("chat_note", Json{{"provider", proven}}), "") << proven;
  }
  for (const char* beta : {"pocketbase", "firebase", "cloudflare", "never-heard-of"}) {
    EXPECT_EQ(call("level", Json{{"name", beta}}), "beta") << beta;
    EXPECT_NE(call("chat_note", Json::array({beta})).get<std::string>().find(beta), std::string::npos) << beta;
  }
}

// TARGETS is an object whose first key, in its iteration order, is "none". Every record has four
// fields: the first two are non-empty, and the third and fourth are empty for "none" and only for
// it.
TEST(DeployTargets, NoneFirstAndFourFieldsEach) {
  ModuleCalls call(core::assistant::deploy_targets::module());
  const Json t = call("TARGETS", Json::array());
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t.begin().key(), "none");
  ModuleCalls levels(core::assistant::infra_support::module());
  for (const auto& [id, rec] : t.items()) {
    ASSERT_EQ(rec.size(), 4u) << id;
    EXPECT_FALSE(rec[0].get<std::string>().empty()) << id;
    EXPECT_FALSE(rec[1].get<std::string>().empty()) << id;
    EXPECT_EQ(rec[2].get<std::string>().empty(), id == "none") << id;  // "none" needs no helper program
    EXPECT_EQ(rec[3].empty(), id == "none") << id;                     // nor credentials
  }
}

TEST(Components, PictureMakerLivesUnderTheRuntimeHome) {
  // The second argument sets the runtime home; MFLUX_VENV resolves to that home's components/mflux
  // folder.
  ModuleCalls call(core::components::module(), "/tmp/some-qov-home");
  EXPECT_EQ(call("MFLUX_VENV", Json::array()), "/tmp/some-qov-home/components/mflux");
}

// Each of the four tools' commands contains the tool's name. An unknown name raises KeyError, even
// when passed by keyword, and a non-string name raises TypeError.
TEST(AgentTools, CommandPerToolAndUnknownTool) {
  ModuleCalls call(core::assistant::agent_tools::module());
  for (const char* tool : {"qov_image", "qov_animate", "qov_backend", "qov_payments"}) {
    const std::string cmd = call("command", Json::array({tool}));
    EXPECT_NE(cmd.find(tool), std::string::npos) << tool;
  }
  EXPECT_THROW(call("command", Json{{"name", "qov_teleport"}}), py::KeyError);
  EXPECT_NE(call.type_error("command", Json::array({3})), "no TypeError");
}

}  // namespace
