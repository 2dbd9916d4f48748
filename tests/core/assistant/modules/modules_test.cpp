// The module catalog: the records, their order, and the four look-ups, as `qov-server call` reaches them.
#include <gtest/gtest.h>

#include <set>

#include "core/assistant/modules/modules.h"
#include "sdk/module_context.h"
#include "tests/support/module_calls.h"

namespace {

namespace cat = core::assistant::modules;
using qov::Json;

class Catalog : public ::testing::Test {
 protected:
  // The catalog module needs no home, so ModuleCalls is built from the module alone.
  qov::testing::ModuleCalls call{cat::module()};
};

TEST_F(Catalog, NineteenModulesInOrderWithTheirCounts) {
  const std::vector<std::string> ids = {"gamedev", "app",       "web",       "code",    "backend", "deploy", "store",
                                        "persona", "growth",    "ads",       "retention", "analytics", "billing",
                                        "media",   "flows",     "team",      "agents",  "voice",   "settings"};
  // The counts run in the same order as ids: gamedev has 95 keywords and 3 tags, settings has 27
  // keywords and 7 tags.
  const std::vector<size_t> keyword_counts = {95, 26, 18, 17, 23, 17, 25, 15, 28, 25, 11, 20, 21, 23, 13, 16, 23, 9, 27};
  const std::vector<size_t> tag_counts = {3, 14, 4, 6, 9, 5, 4, 1, 2, 1, 2, 4, 2, 5, 2, 9, 11, 2, 7};
  ASSERT_EQ(cat::MODULES().size(), 19u);
  size_t phrases = 0;
  std::set<std::string> tags;
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& m = cat::MODULES()[i];
    EXPECT_EQ(m.id(), ids[i]);
    EXPECT_EQ(m.keywords().size(), keyword_counts[i]) << m.id();
    EXPECT_EQ(m.tags().size(), tag_counts[i]) << m.id();
    // Counts the keywords that are phrases (contain a space); the total across all nineteen
    // modules is 59.
    for (const auto& k : m.keywords()) phrases += k.find(' ') != std::string::npos;
    // insert fails on a repeat, so every tag belongs to exactly one module.
    for (const auto& t : m.tags()) EXPECT_TRUE(tags.insert(t).second) << "tag in two modules: " << t;
    EXPECT_TRUE(m.scope() == "project" || m.scope() == "studio");
  }
  EXPECT_EQ(phrases, 59u);
  // Shared operations: nine, four, five and two pairs; COMMON_OPS in none of them.
  EXPECT_EQ(cat::BY_ID().at("gamedev").shared_ops().size(), 9u);
  EXPECT_EQ(cat::BY_ID().at("app").shared_ops().size(), 4u);
  EXPECT_EQ(cat::BY_ID().at("web").shared_ops().size(), 5u);
  EXPECT_EQ(cat::BY_ID().at("store").shared_ops().size(), 2u);
  // Shared op lists mix named operations: gamedev's fifth is RENAME_OP, and web's fourth is the
  // first of GAME_ART_OPS.
  EXPECT_EQ(cat::BY_ID().at("gamedev").shared_ops()[4], cat::RENAME_OP());
  EXPECT_EQ(cat::BY_ID().at("web").shared_ops()[3], cat::GAME_ART_OPS()[0]);
  // No module lists any COMMON_OPS entry among its shared ops.
  for (const auto& m : cat::MODULES()) {
    for (const auto& op : m.shared_ops()) {
      for (const auto& common : cat::COMMON_OPS()) EXPECT_NE(op, common);
    }
  }
}

TEST_F(Catalog, ByIdHoldsTheSameRecordsInCatalogOrder) {
  ASSERT_EQ(cat::BY_ID().size(), 19u);
  // in_order yields pointers into MODULES, so BY_ID holds the same records, not copies.
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(cat::BY_ID().in_order()[i], &cat::MODULES()[i]);
  EXPECT_EQ(cat::BY_ID().at("retention").label(), "Push & email");
  // find is exact on the id: "Web" finds nothing and returns nullptr rather than throwing.
  EXPECT_EQ(cat::BY_ID().find("Web"), nullptr);
  Json by_id = call("BY_ID", Json::array());
  EXPECT_EQ(by_id.size(), 19u);
  // Over the call surface BY_ID becomes an object whose first key is gamedev, so catalog order
  // survives.
  EXPECT_EQ(by_id.begin().key(), "gamedev");
  EXPECT_EQ(by_id["retention"]["label"], "Push & email");
}

TEST_F(Catalog, ModuleForTag) {
  // Exact outcomes pinned: Teams and teams both reach team, while GameDev, a trailing space and an
  // empty tag find nothing.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"gamedev", "gamedev"}, {"Teams", "team"},     {"teams", "team"},     {"Fly.io", "web"},
      {"market_research", "store"}, {"GameDev", nullptr}, {"gamedev ", nullptr}, {"", nullptr},
      {"assistant", "agents"}};
  for (const auto& [tag, want] : cases) {
    Json got = call("module_for_tag", Json::array({tag}));
    EXPECT_EQ(got.is_null() ? Json(nullptr) : got["id"], want) << tag;
  }
  // The call surface returns the whole record as to_json gives it.
  EXPECT_EQ(call("module_for_tag", Json::array({"gamedev"})), cat::BY_ID().at("gamedev").to_json());
  EXPECT_NE(call.type_error("module_for_tag", Json::array({nullptr})).find("'tag'"), std::string::npos);
}

TEST_F(Catalog, ModuleForPath) {
  // /workers matches itself, with a slash, and below it. /healthz does not match /health, the
  // match is case-sensitive, and the rename path belongs to no module.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"/workers", "agents"}, {"/workers/", "agents"}, {"/workers/pair", "agents"}, {"/vesper/start", "agents"},
      {"/health", "settings"}, {"/healthz", nullptr},   {"/Workers", nullptr},      {"", nullptr},
      {"/projects/rename", nullptr}};
  for (const auto& [path, want] : cases) {
    Json got = call("module_for_path", Json::array({path}));
    EXPECT_EQ(got.is_null() ? Json(nullptr) : got["id"], want) << path;
  }
  EXPECT_NE(call.type_error("module_for_path", Json::array({5})).find("'path'"), std::string::npos);
}

TEST_F(Catalog, ModuleForProject) {
  // IOS matches ios, but " ios" does not. A framework can override the type: spritekit makes ios
  // gamedev, and SwiftUI makes web app. The type strings app, next.js and ads map to nothing.
  const std::vector<std::tuple<Json, Json, Json>> cases = {
      {"ios", nullptr, "app"},       {"ios", "spritekit", "gamedev"}, {"ios", "SpriteKit", "gamedev"},
      {"IOS", nullptr, "app"},       {"Game", nullptr, "gamedev"},    {"godot4", nullptr, "gamedev"},
      {"web", "react", "web"},       {"web", "SwiftUI", "app"},       {"ios", "flutter", "app"},
      {"app", nullptr, nullptr},     {"next.js", nullptr, nullptr},   {" ios", nullptr, nullptr},
      {nullptr, nullptr, nullptr},   {"", "", nullptr},               {"ads", nullptr, nullptr}};
  for (const auto& [type, framework, want] : cases) {
    EXPECT_EQ(call("module_for_project", Json::array({type, framework})), want) << type << " " << framework;
  }
  // framework may be left out.
  EXPECT_EQ(call("module_for_project", Json::array({"ios"})), "app");
  // Named arguments work, and a framework alone can decide the module even when the type is null.
  EXPECT_EQ(call("module_for_project", Json{{"project_type", nullptr}, {"framework", "unity"}}), "gamedev");
  // Type errors name the argument; the type is always given; at most two arguments.
  EXPECT_NE(call.type_error("module_for_project", Json::array({1})).find("'project_type'"), std::string::npos);
  EXPECT_NE(call.type_error("module_for_project", Json::array({"ios", 2})).find("'framework'"), std::string::npos);
  // Calling with no arguments, or with three, is a type error.
  EXPECT_NE(call.type_error("module_for_project", Json::array()), "no TypeError");
  EXPECT_NE(call.type_error("module_for_project", Json::array({"ios", "x", "y"})), "no TypeError");
}

TEST_F(Catalog, AsDictHasTheFiveDisplayFields) {
  Json settings = call("as_dict", Json::array({cat::BY_ID().at("settings").to_json()}));
  EXPECT_EQ(settings, (Json{{"id", "settings"},
                            {"label", "Settings & system"},
                            {"icon", "gearshape"},
                            {"summary", "Connections and keys, your account, updates, logs and costs."},
                            {"scope", "studio"}}));
  // The five fields come back in a fixed order starting with id.
  EXPECT_EQ(settings.begin().key(), "id");
  EXPECT_EQ(cat::as_dict(cat::MODULES()[0])["label"], "Vava Zuz");
  // Any mapping with the five fields will do.
  Json other{{"scope", "s"}, {"id", "x"}, {"label", "l"}, {"icon", "i"}, {"summary", "m"}, {"extra", 1}};
  // Extra fields are dropped, and the input's key order does not matter.
  EXPECT_EQ(call("as_dict", Json::array({other})).size(), 5u);
}

TEST_F(Catalog, RecordsAreValuesWithDefaultsAndCannotChange) {
  // Paths, project types and shared ops default to empty.
  cat::Module a("x", "X", "star", "One line.", "studio", {"t"}, {"k"});
  EXPECT_TRUE(a.path_prefixes().empty());
  EXPECT_TRUE(a.project_types().empty());
  EXPECT_TRUE(a.shared_ops().empty());
  cat::Module b = a;
  EXPECT_EQ(a, b);
  // Copies compare equal, so the set holds a and MODULES()[0] only.
  std::set<cat::Module> set{a, b, cat::MODULES()[0]};
  EXPECT_EQ(set.size(), 2u);
  // Records cannot be changed: id() cannot be assigned, and catalog entries are const.
  static_assert(!std::is_assignable_v<decltype(cat::MODULES()[0].id()), std::string>);
  static_assert(std::is_const_v<std::remove_reference_t<decltype(cat::MODULES()[0])>>);

  Json made = call("Module", Json::array({"x", "X", "star", "One line.", "studio", Json::array({"t"}),
                                          Json::array({"k"})}));
  EXPECT_EQ(made["path_prefixes"], Json::array());
  EXPECT_EQ(made["shared_ops"], Json::array());
  // tags must be a list; a bare string is refused.
  EXPECT_NE(call.type_error("Module", Json::array({"x", "X", "star", "One line.", "studio", "t", Json::array()})),
            "no TypeError");
  EXPECT_EQ(call("MODULES", Json::array()).size(), 19u);
  // Operations come back as [method, path] pairs.
  EXPECT_EQ(call("COMMON_OPS", Json::array())[2], Json::array({"POST", "/helper-tools/run"}));
  EXPECT_EQ(call("RENAME_OP", Json::array()), Json::array({"POST", "/projects/rename"}));
}

}  // namespace
