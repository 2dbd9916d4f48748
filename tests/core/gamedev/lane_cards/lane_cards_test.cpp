// The role cards: handed out by name with full upper-casing, all five in order, and rendered as Markdown equal to
// the golden documents under tests/fixtures/gamedev/role_cards/.
#include "core/gamedev/lane_cards/lane_cards.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace lc = core::gamedev::lane_cards;
using qov::Json;

// Reads in binary so that line endings compare byte for byte. A missing golden file yields an
// empty string, which the assertion below catches.
std::string role_golden(const std::string& name) {
  std::ifstream in(std::string(QOV_SOURCE_DIR) + "/tests/fixtures/gamedev/role_cards/" + name + ".md",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RoleCards, EveryCardRendersAsItsGoldenDocument) {
  const Json cards = lc::all_cards();
  std::vector<std::string> names;
  for (const auto& card : cards) {
    names.push_back(card["name"]);
    const std::string expected = role_golden(card["name"]);
    ASSERT_FALSE(expected.empty()) << card["name"];
    EXPECT_EQ(lc::render_markdown(card), expected) << card["name"];
  }
  // All four worker lanes come first and the arbiter comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"GECE", "GUNDUZ", "DATA", "MASA", "HAKEM"}));
  EXPECT_EQ(lc::WORKER_LANES(), (std::vector<std::string>{"GECE", "GUNDUZ", "DATA", "MASA"}));
  EXPECT_EQ(lc::ARBITER_SEAT(), "HAKEM");
  const std::string hakem = lc::render_markdown(cards[4]);
  EXPECT_EQ(hakem.substr(0, hakem.find('\n')), "# ROLE CARD · HAKEM (arbiter)  (arbiter)");
  const std::string gece = lc::render_markdown(cards[0]);
  EXPECT_NE(gece.find("\n**Can:** edit own lane files; run measures; request forge assets; write its report\n"),
            std::string::npos);
  EXPECT_TRUE(py::endswith(gece, "\n## Recommended model floor\n`any` (warning, not a lock)\n"));
}

TEST(RoleCards, GetCardFoldsWithFullUpperCase) {
  // Keys are folded by upper-casing alone: "gündüz" upper-cases to "GÜNDÜZ", which is not the
  // stored name "GUNDUZ". Blanks are not trimmed, and empty or unknown keys find nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hakem", "HAKEM"}, {"Hakem", "HAKEM"}, {"HAKEM", "HAKEM"}, {"gunduz", "GUNDUZ"}, {"masa", "MASA"},
      {"gündüz", ""},  // its upper case keeps the umlauts
      {" gece", ""},   // no trimming
      {"", ""},
      {"ROLE", ""},
  };
  for (const auto& [key, name] : cases) {
    const auto card = lc::get_card(key);
    // An absent card maps to "" so that found and missing cases compare in one expression.
    EXPECT_EQ(card ? (*card)["name"].get<std::string>() : "", name) << key;
  }
  EXPECT_EQ((*lc::get_card("gunduz"))["display_name"], "GÜNDÜZ");
  // A caller's change stays with its copy.
  Json card = *lc::get_card("gece");
  card["domain"] = "changed";
  EXPECT_EQ((*lc::get_card("gece"))["domain"], "night scenes — atmosphere, lighting, emissive readability");
}

TEST(RoleCards, RenderingOfEditedCards) {
  // Empty lists still render their headings. A missing `floor_is_warning` reads as "(enforced)",
  // and a non-string display name prints as its JSON text.
  Json card = *lc::get_card("GECE");
  card["reading_list"] = Json::array();
  card["permissions"]["can"] = Json::array();
  card.erase("floor_is_warning");
  card["floor_warning"] = "";
  card["display_name"] = 7;
  const std::string doc = lc::render_markdown(card);
  EXPECT_EQ(doc.substr(0, doc.find('\n')), "# ROLE CARD · 7  (worker)");
  EXPECT_NE(doc.find("\n## Reading list\n\n## Permissions\n**Can:** \n\n**Cannot:** "), std::string::npos);
  EXPECT_TRUE(py::endswith(doc, "\n`any` (enforced)\n"));
  card["floor_is_warning"] = false;
  // Setting the flag to false renders the same document as leaving it out.
  EXPECT_EQ(doc, lc::render_markdown(card));

  // Turns a raised `py::Exception` into "Type: message", or "none" when rendering succeeds.
  auto error_of = [](const Json& c) -> std::string {
    try {
      lc::render_markdown(c);
    } catch (const py::Exception& e) {
      return std::string(e.type()) + ": " + e.what();
    }
    return "none";
  };
  Json no_perms = *lc::get_card("DATA");
  no_perms.erase("permissions");
  no_perms.erase("display_name");
  // Both `permissions` and `display_name` are removed, yet the error names `permissions`.
  EXPECT_EQ(error_of(no_perms), "KeyError: 'permissions'");  // permissions are read first
  Json no_floor = *lc::get_card("DATA");
  no_floor.erase("recommended_model_floor");
  EXPECT_EQ(error_of(no_floor), "KeyError: 'recommended_model_floor'");
  Json no_cannot = *lc::get_card("DATA");
  no_cannot["permissions"].erase("cannot");
  EXPECT_EQ(error_of(no_cannot), "KeyError: 'cannot'");
  Json bad_preamble = *lc::get_card("DATA");
  bad_preamble["system_preamble"] = 1;
  EXPECT_EQ(error_of(bad_preamble), "TypeError: system_preamble must be str, not int");
  Json bad_can = *lc::get_card("DATA");
  bad_can["permissions"]["can"].push_back(Json::object());
  // The message names the list ("can") and the offending element's Python type.
  EXPECT_EQ(error_of(bad_can), "TypeError: every entry of can must be str, not dict");
}

TEST(RoleCards, DeclaredFunctionsAndArgumentKinds) {
  qov::testing::ModuleCalls calls(lc::module());
  for (const char* name : {"CARDS", "WORKER_LANES", "ARBITER_SEAT", "get_card", "all_cards", "render_markdown"}) {
    EXPECT_NE(calls.registry().find("core.gamedev.lane_cards", name), nullptr) << name;
  }
  // An unknown key comes back as JSON null.
  EXPECT_EQ(calls("get_card", Json::array({"nobody"})), nullptr);
  // Arguments may be passed by name as an object as well as positionally as an array.
  EXPECT_EQ(calls("get_card", Json{{"key", "masa"}})["recommended_model_floor"], "standard");
  EXPECT_EQ(calls("render_markdown", Json::array({calls("get_card", Json::array({"hakem"}))})), role_golden("HAKEM"));
  EXPECT_EQ(calls.type_error("get_card", Json::array({5})), "Argument 'key' has incorrect type (expected str, got int)");
  EXPECT_EQ(calls.type_error("render_markdown", Json::array({Json::array()})),
            "Argument 'card' has incorrect type (expected dict, got list)");
}

}  // namespace
