// Picking ideas and writing items with the model's answers played by the ASK hook and the library's checks played
// by stand-ins: the prompts as built, the answers as read, the ids as cleaned, the retry with the failures.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/update/update.h"
#include "core/assistant/design_library/verify/verify.h"
#include "core/assistant/writing_style/writing_style.h"
#include "core/recipes/recipes.h"
#include "sdk/module.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace up = core::assistant::design_library::update;
namespace lib = core::assistant::design_library;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::StandIn;
using qov::testing::TempHome;

const std::string kEll = "\u2026";

// A whole answer in the layout, with the META object and sections given.
std::string layout(const Json& meta, const std::string& preview, const std::string& web,
                   const std::string& godot = "") {
  // The words before the first marker are ignored by the parser. godot defaults to empty, so a
  // game_fx idea built from this answer fails the light shape check unless a Godot recipe is
  // passed.
  return "Here you go.\n=== META\n" + meta.dump() + "\n=== PREVIEW_HTML\n" + preview + "\n=== WEB\n" + web +
         "\n=== SWIFTUI\n" + kEll + "\n=== COMPOSE\n(empty)\n=== REACT_NATIVE\nshort\n=== GODOT\n" + godot + "\n";
}

// PREVIEW_HTML must be a whole document for _parse to accept it. ParseFailsWithoutMetaOrDocument
// shows that a bare fragment is rejected, while a doctype or an html tag in any case is accepted.
const std::string kPage = "<!doctype html><html><body><p>demo</p></body></html>";
// This is long enough to survive as the web recipe. The SWIFTUI, COMPOSE and REACT_NATIVE bodies
// from layout() are dropped: WriteItemPassesOnTheFirstGoodAnswer expects recipes to hold web
// alone.
const std::string kWeb = "<div class=\"card\">a card with enough code</div>";

struct LibraryWriting : ::testing::Test {
  TempHome home{"qov-libwrite"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.design_library.update", home.path());
  // Each ASK call pops one answer from the front. Once the queue is empty the hook answers with
  // empty text, which is how a test plays "no answer at all".
  std::deque<std::string> answers;
  // Every prompt is recorded with its max_tokens, so tests can count the calls and compare the
  // exact text.
  std::vector<std::pair<std::string, int64_t>> prompts;
  // The same verdict is returned for every verified item. Tests overwrite it to make the library's
  // checks fail.
  Json verdict = {{"preview", true}, {"notes", Json::object()}};
  std::vector<Json> verified_items;
  // Records the first item of the batch, asserts that thumbnails go under the home's
  // data/design_library/thumbs, and answers with a map from that item's id to the verdict.
  StandIn verify{"core.assistant.design_library.verify", "verify", [this](const sdk::Args& a) -> Json {
                   verified_items.push_back(a.positional[0][0]);
                   EXPECT_EQ(a.positional[1], (home.path() / "data/design_library/thumbs").string());
                   return Json{{a.positional[0][0]["id"].get<std::string>(), verdict}};
                 }};
  // Forwards to the real lib::verify::passed, so the pass or fail decision on a verdict stays the
  // library's own.
  StandIn passed{"core.assistant.design_library.verify", "passed",
                 [](const sdk::Args& a) -> Json { return lib::verify::passed(a.positional[0]); }};

  void SetUp() override {
    // Clears the load cache so that items written by an earlier test are not seen by this one.
    lib::_load_cache_clear();
    up::set_ASK([this](const std::string& prompt, int64_t max_tokens) {
      prompts.emplace_back(prompt, max_tokens);
      std::string text;
      if (!answers.empty()) {
        text = answers.front();
        answers.pop_front();
      }
      // Each call reports 1000 input and 100 output tokens. The tests expect 0.003 USD for one
      // call and 0.006 for two.
      return Json::array({text, {{"input_tokens", 1000}, {"output_tokens", 100}}});
    });
  }
  void TearDown() override {
    // Removes the hook, which captures this fixture, so that nothing after the test can call into
    // it.
    up::set_ASK(nullptr);
    lib::_load_cache_clear();
  }
  void library_item(const Json& item) {
    // Writes the item as items/<id>.json and clears the cache, so the next library read picks it
    // up.
    home.write("data/design_library/items/" + item["id"].get<std::string>() + ".json", item.dump());
    lib::_load_cache_clear();
  }
};

// ---- Picking ideas ----------------------------------------------------------------------------------------------

TEST_F(LibraryWriting, IdeasPromptHoldsTheLibraryTheLinksAndTheKinds) {
  library_item({{"id", "fade-in"}, {"name", "Fad\u00e9 in"}, {"kind", "animation"}, {"fits", {"web"}}, {"x", 1}});
  library_item({{"id", "card"}, {"name", "Card"}, {"kind", "component"}});
  // An inspiration entry with an empty line still leaves a space after its url in the prompt.
  const Json insp = {{{"from", "CSS-Tricks"}, {"title", "Anchor"}, {"url", "https://a"}, {"line", "pos"}},
                     {{"from", "News"}, {"title", "T"}, {"url", "https://b"}, {"line", ""}}};
  // "[]" picks nothing but still costs one call.
  answers = {"[]"};
  const auto [picked, usd] = up::ideas(ctx, insp, 3, Json::array());
  EXPECT_EQ(picked, Json::array());
  EXPECT_DOUBLE_EQ(usd, 0.003);
  ASSERT_EQ(prompts.size(), 1u);
  // Picking ideas asks for at most 3000 tokens.
  EXPECT_EQ(prompts[0].second, 3000);
  // The library is listed sorted by id (card before fade-in), with fits defaulting to [] and ", "
  // and ": " separators. With no kinds asked, all six kinds are offered.
  const std::string expected =
      core::recipes::get("discover_ideas_intro") +
      "[{\"id\": \"card\", \"name\": \"Card\", \"kind\": \"component\", \"fits\": []}, {\"id\": \"fade-in\", "
      "\"name\": \"Fad\\u00e9 in\", \"kind\": \"animation\", \"fits\": [\"web\"]}]"
      "\n\nWhat designers and front-end people are reading and starring this week (inspiration only, links):\n"
      "- [CSS-Tricks] Anchor (https://a) pos\n- [News] T (https://b) "
      "\n\nPick 3 NEW items worth adding: clearly different from what the library has, useful in a real app or "
      "game, buildable as a small self contained demo, and at least partly inspired by this week's reading (or a "
      "solid gap in the library). Mix the kinds. kind is one of "
      "[\"animation\", \"transition\", \"component\", \"layout\", \"interaction\", \"game_fx\"]" +
      core::recipes::get("discover_ideas_shape");
  EXPECT_EQ(prompts[0].first, expected);
}

TEST_F(LibraryWriting, IdeasCleanIdsAndKeepOnlyNewOnesOfAskedKinds) {
  library_item({{"id", "taken"}, {"name", "Same name"}, {"kind", "layout"}});
  // 45 characters long; the id comes back cut to 40.
  const std::string forty = std::string(45, 'a');
  // Traced results: "Scroll Timeline!" becomes scrolltimeline; "CSS_3D-Flip" becomes css3d-flip.
  // "!!!" cleans to nothing and is dropped, as is the entry with no id. "taken" is already in the
  // library. The later css3d-flip repeats an id from the same answer, and game_fx was not asked
  // for. The 45-a id is kept although its name matches a library item. The number 42 becomes "42".
  answers = {"Sure! Here:\n[\n"
             "{\"id\": \"Scroll Timeline!\", \"kind\": \"animation\", \"name\": \"S\", \"extra\": 1},\n"
             "{\"kind\": \"layout\", \"name\": \"First\", \"id\": \"CSS_3D-Flip\"},\n"
             "{\"id\": \"!!!\", \"kind\": \"layout\", \"name\": \"no id chars\"},\n"
             "{\"kind\": \"layout\", \"name\": \"no id\"},\n"
             "{\"id\": \"taken\", \"kind\": \"layout\", \"name\": \"old\"},\n"
             "{\"id\": \"css3d-flip\", \"kind\": \"layout\", \"name\": \"dup\"},\n"
             "{\"id\": \"new-one\", \"kind\": \"game_fx\", \"name\": \"not asked\"},\n"
             "{\"id\": \"" + forty + "\", \"kind\": \"layout\", \"name\": \"Same name\"},\n"
             "{\"id\": 42, \"kind\": \"layout\", \"name\": \"number\"}\n] hope it helps"};
  // n is only a cap: ten are allowed, and four survive.
  const auto [picked, usd] = up::ideas(ctx, Json::array(), 10, Json::array({"animation", "layout"}));
  EXPECT_EQ(picked, (Json{{{"id", "scrolltimeline"}, {"kind", "animation"}, {"name", "S"}, {"extra", 1}},
                          {{"kind", "layout"}, {"name", "First"}, {"id", "css3d-flip"}},
                          {{"id", std::string(40, 'a')}, {"kind", "layout"}, {"name", "Same name"}},
                          {{"id", "42"}, {"kind", "layout"}, {"name", "number"}}}));
  // Only the asked kinds are offered in the prompt.
  EXPECT_NE(prompts[0].first.find("kind is one of [\"animation\", \"layout\"]"), std::string::npos);
  answers = {"[{\"id\": \"a\", \"kind\": \"layout\"}, {\"id\": \"b\", \"kind\": \"layout\"}]"};
  // With n of 1 only the first entry is kept. Leaving kinds out accepts every kind.
  EXPECT_EQ(up::ideas(ctx, Json::array(), 1).first, (Json{{{"id", "a"}, {"kind", "layout"}}}));
}

TEST_F(LibraryWriting, IdeasAnswersWithoutAnArrayPickNothing) {
  for (const std::string& text : {std::string(""), std::string("no brackets"),
                                  std::string("See [1] below: [{\"id\": \"x\", \"kind\": \"layout\"}]"),
                                  std::string("[{\"id\": broken}]")}) {
    answers = {text};
    const auto [picked, usd] = up::ideas(ctx, Json::array());
    EXPECT_EQ(picked, Json::array()) << text;
    // An unreadable answer is still paid for.
    EXPECT_DOUBLE_EQ(usd, 0.003);
  }
  answers = {"[1, 2]"};
  // An array whose entries are not objects raises instead of being skipped.
  EXPECT_THROW(up::ideas(ctx, Json::array()), py::AttributeError);
  // An inspiration entry without its fields raises KeyError.
  EXPECT_THROW(up::ideas(ctx, Json::array({{{"from", "x"}}})), py::KeyError);
  // Drives the module's call surface. type_error returns "no TypeError" when the call did not
  // raise one.
  ModuleCalls calls(up::module(), home.path());
  // insp must be an array and n must be a number; the string "4" is refused.
  EXPECT_NE(calls.type_error("ideas", Json::array({Json::object()})), "no TypeError");
  EXPECT_NE(calls.type_error("ideas", Json::array({Json::array(), "4"})), "no TypeError");
  answers = {"[{\"id\": \"a\", \"kind\": \"layout\"}, {\"id\": \"b\", \"kind\": \"layout\"}]"};
  // Named arguments work, and n of 1.9 acts as a cap of one. The result comes back as a
  // two-element [picked, usd] array.
  EXPECT_EQ(calls("ideas", Json{{"insp", Json::array()}, {"n", 1.9}}), Json::array({{{{"id", "a"}, {"kind", "layout"}}}, 0.003}));
}

// ---- Reading and tidying ----------------------------------------------------------------------------------------

TEST_F(LibraryWriting, ParseReadsTheLayout) {
  // META's own "recipes" string is replaced by the recipes read from the sections.
  const Json meta = {{"id", "meta-id"}, {"name", "N"}, {"kind", "layout"}, {"recipes", "old"}, {"summary", "S"}};
  const std::string fenced_web = "```html\n" + kWeb + "\n```";
  // A second META replaces the first, and a marker line with trailing spaces or a tab still
  // counts. The object is found inside the surrounding prose. In web, the opening fence is
  // stripped but the closing fence is not. Lines with a leading space, a lowercase name or an
  // unknown name start no section, so they stay in web's text. For compose, the closing fence goes
  // while the ```kotlin-x line stays. The 20-character REACT_NATIVE is dropped, and Godot is kept
  // even for a layout item.
  Json item = up::_parse("prose {not meta}\n=== META\nwords {\"id\": \"first\"}\n=== META  \t\nThe item: " +
                         meta.dump() + " (done)\n=== PREVIEW_HTML\n```html\n" + kPage + "\n```\n=== WEB\n" +
                         fenced_web + "\n === SWIFTUI\n=== swiftui\n=== OTHER\n=== COMPOSE\n```kotlin-x\nval x = 1 // long enough\n```\n" +
                         "=== REACT_NATIVE\n" + std::string(20, 'x') + "\n=== GODOT\nextends Node2D # for any kind\n");
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["id"], "meta-id");  // the second META wins
  EXPECT_EQ(item["preview_html"], kPage);
  EXPECT_EQ(item["recipes"],
            (Json{{"web", kWeb + "\n```\n === SWIFTUI\n=== swiftui\n=== OTHER"},
                  {"compose", "```kotlin-x\nval x = 1 // long enough"},
                  {"godot", "extends Node2D # for any kind"}}));
  // META's own "recipes" member keeps its place and gets the read recipes.
  std::vector<std::string> keys;
  // META's keys keep their order, recipes keeps its slot, and preview_html is appended last.
  for (const auto& [k, v] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "recipes", "summary", "preview_html"}));
}

TEST_F(LibraryWriting, ParseFailsWithoutMetaOrDocument) {
  const Json meta = {{"id", "x"}};
  // Null comes back on an empty answer, on a missing or broken META, and on a preview that is only
  // a fragment.
  EXPECT_TRUE(up::_parse("").is_null());
  EXPECT_TRUE(up::_parse("=== PREVIEW_HTML\n" + kPage).is_null());
  EXPECT_TRUE(up::_parse("=== META\n{broken\n=== PREVIEW_HTML\n" + kPage).is_null());
  EXPECT_TRUE(up::_parse("=== META\n" + meta.dump() + "\n=== PREVIEW_HTML\n<div>fragment</div>").is_null());
  EXPECT_FALSE(up::_parse("=== META\n" + meta.dump() + "\n=== PREVIEW_HTML\n<!DOCTYPE html><p>x").is_null());
  // A style element ahead of the html tag does not stop the preview from counting as a document.
  EXPECT_FALSE(up::_parse("=== META\n" + meta.dump() + "\n=== PREVIEW_HTML\n<style></style>\n<HTML><p>x</p></HTML>").is_null());
}

TEST(LibraryTidy, FixJoinsOnlyWordDashes) {
  // A single dash joins two words only when both are plain ASCII letters standing on their own.
  // Chains like drag-and-drop, digits (3-D), words after @ or a colon, and é before the dash all
  // keep it. The spacing and tab around the words are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Scroll-driven fade-in", "Scroll driven fade in"},
      {"x-ray", "x ray"},
      {"a drag-and-drop.", "a drag-and-drop."},
      {"3-D look", "3-D look"},
      {"two  blanks-here", "two  blanks here"},
      {"@starting-style and display:none-ish", "@starting-style and display:none-ish"},
      {"tab\tsep-arated", "tab\tsep arated"},
      {"caf\u00e9-bar", "caf\u00e9-bar"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(up::fix(in), out) << in;
  const Json it = {{"name", "Container-aware card"}, {"summary", ""}, {"kind", "x-y"}};
  // tidy applies fix to name and summary but not to kind, and returns a new object; the next line
  // shows the input unchanged.
  EXPECT_EQ(up::tidy(it), (Json{{"name", "Container aware card"}, {"summary", ""}, {"kind", "x-y"}}));
  EXPECT_EQ(it["name"], "Container-aware card");
  // A number in when raises TypeError, so tidy reaches when as well.
  EXPECT_THROW(up::tidy({{"when", 3}}), py::TypeError);
}

TEST_F(LibraryWriting, SectionsRoundTrip) {
  // META always lists the same nine keys in a fixed order with null for the missing ones, and the
  // unknown x is dropped. Every recipe section is written out, empty.
  const std::string text = up::_as_sections({{"id", "a"}, {"kind", "layout"}, {"preview_html", kPage}, {"x", 1}});
  EXPECT_EQ(text, "=== META\n{\"id\": \"a\", \"name\": null, \"kind\": \"layout\", \"fits\": null, \"summary\": null, "
                  "\"when\": null, \"tags\": null, \"apply_hint\": null, \"inspired_by\": null}\n=== PREVIEW_HTML\n" +
                      kPage + "\n=== WEB\n\n=== SWIFTUI\n\n=== COMPOSE\n\n=== REACT_NATIVE\n\n=== GODOT\n");
  const Json back = up::_parse(text);
  ASSERT_TRUE(back.is_object());
  // Empty sections read back as an empty recipes object.
  EXPECT_EQ(back["recipes"], Json::object());
  EXPECT_EQ(back["kind"], "layout");
}

// ---- Writing and repairing --------------------------------------------------------------------------------------

TEST_F(LibraryWriting, WritePromptIsBuiltFromItsPieces) {
  // A game_fx kind adds the required GODOT line, and the name's ä must come out escaped in the
  // idea JSON.
  const Json idea = {{"id", "container-aware-card"}, {"kind", "game_fx"}, {"name", "C\u00e4rd"}};
  const std::string p = up::_write_prompt(idea);
  // The rules template gets the idea JSON and the id in CamelCase: container-aware-card becomes
  // ContainerAwareCard.
  const std::string rules = core::recipes::render(
      "discover_write_rules", Json{{"idea", "{\"id\": \"container-aware-card\", \"kind\": \"game_fx\", \"name\": "
                                            "\"C\\u00e4rd\"}"},
                                   {"camel", "ContainerAwareCard"}});
  const std::string skeleton = "=== META\n" + kEll + "\n=== PREVIEW_HTML\n" + kEll + "\n=== WEB\n" + kEll +
                               "\n=== SWIFTUI\n" + kEll + "\n=== COMPOSE\n" + kEll + "\n=== REACT_NATIVE\n" + kEll +
                               "\n=== GODOT\n" + kEll;
  EXPECT_EQ(p, rules +
                   "- GODOT: GDScript for Godot 4 (required): extends the right node, exported parameters, a public "
                   "function to trigger it; it must parse.\n" +
                   core::recipes::render("discover_write_meta",
                                         Json{{"rules", std::string(core::assistant::writing_style::RULES)}}) +
                   skeleton);
  // 29999 p's plus two é's make 30001 characters. The quoted version keeps 30000 of them, dropping
  // the last é, so the cut is counted in characters, not bytes.
  const std::string previous = std::string(29999, 'p') + "\u00e9\u00e9";
  const std::string again = up::_write_prompt({{"id", "a"}, {"kind", "layout"}}, {{"preview", "blank \u00e9"}}, previous);
  const std::string block = "\n\nYour last version failed these checks; fix exactly these and keep the rest:\n"
                            "{\"preview\": \"blank \\u00e9\"}\n\nThe last version:\n" +
                            std::string(29999, 'p') + "\u00e9";
  ASSERT_GE(again.size(), block.size());
  EXPECT_EQ(again.substr(again.size() - block.size()), block);
  // Kinds other than game_fx are told to leave GODOT empty.
  EXPECT_NE(again.find("- GODOT: leave empty.\n"), std::string::npos);
  // Empty failures add no retry block, and the previous version is ignored.
  EXPECT_EQ(up::_write_prompt({{"id", "a"}, {"kind", "layout"}}, Json::object(), "old"),
            up::_write_prompt({{"id", "a"}, {"kind", "layout"}}));
}

TEST_F(LibraryWriting, WriteItemPassesOnTheFirstGoodAnswer) {
  const Json meta = {{"id", "other"}, {"name", "Scroll-driven card"}, {"kind", "game_fx"}, {"summary", "A card"},
                     {"inspired_by", {"https://a"}}};
  answers = {layout(meta, kPage, kWeb)};
  // The idea's id and kind override the ones in META, and the name is tidied.
  const auto [item, checks, usd] = up::_write_item(ctx, {{"id", "scroll-card"}, {"kind", "layout"}, {"name", "x"}});
  EXPECT_EQ(item["id"], "scroll-card");
  EXPECT_EQ(item["kind"], "layout");
  EXPECT_EQ(item["name"], "Scroll driven card");
  EXPECT_EQ(item["recipes"], (Json{{"web", kWeb}}));
  EXPECT_EQ(checks, verdict);
  EXPECT_DOUBLE_EQ(usd, 0.003);
  EXPECT_EQ(prompts.size(), 1u);
  // Writing an item asks for at most 20000 tokens.
  EXPECT_EQ(prompts[0].second, 20000);
  // verify is handed the tidied item, not the raw parse.
  EXPECT_EQ(verified_items.at(0)["name"], "Scroll driven card");
}

TEST_F(LibraryWriting, WriteItemTriesOnceMoreWithTheFailures) {
  const Json idea = {{"id", "fx"}, {"kind", "game_fx"}, {"name", "Fx"}};
  const Json meta = {{"name", "Fx"}, {"summary", "s"}};
  // 1: no layout; 2: parses, but the light check fails (no Godot recipe for a game effect).
  const std::string first = "I could not do it";
  // The first answer has no layout, so the retry prompt quotes the format failure and the raw
  // answer.
  answers = {first, layout(meta, kPage, kWeb)};
  auto [item, checks, usd] = up::_write_item(ctx, idea);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[1].first.find("{\"format\": \"the answer did not follow the layout\"}\n\nThe last version:\n" +
                                  first),
            std::string::npos);
  EXPECT_EQ(item["id"], "fx");
  // The verdict passes, but the light check adds shape false and a note because a game effect
  // lacks its Godot recipe.
  EXPECT_EQ(checks, (Json{{"preview", true},
                          {"notes", {{"shape", "a game effect needs its Godot recipe"}}},
                          {"shape", false}}));
  EXPECT_DOUBLE_EQ(usd, 0.006);

  // Attempt 2 that does not parse keeps attempt 1's item with the layout failure.
  prompts.clear();
  // The first answer parses but fails the shape check; the second does not parse. The first item
  // is kept, but its checks become layout_failure(true).
  answers = {layout(meta, kPage, kWeb), "nothing"};
  std::tie(item, checks, usd) = up::_write_item(ctx, idea);
  EXPECT_EQ(item["name"], "Fx");
  EXPECT_EQ(checks, up::layout_failure(true));
  EXPECT_EQ(prompts.size(), 2u);

  // No answer at all (no key): no item, the layout failure, twice asked.
  prompts.clear();
  answers.clear();
  // An empty queue makes the hook answer "" each time, so both attempts fail to parse.
  std::tie(item, checks, usd) = up::_write_item(ctx, idea);
  EXPECT_TRUE(item.is_null());
  // Comparing the dump pins the key order as well. The repair failure at 315 puts preview first
  // instead.
  EXPECT_EQ(checks.dump(), "{\"notes\":{\"format\":\"the answer did not follow the layout\"},\"preview\":false}");
  EXPECT_EQ(prompts.size(), 2u);

  // Checks that fail without notes: the second prompt equals the first.
  prompts.clear();
  // With no notes the retry has no failure block, so the second prompt repeats the first. A
  // failing preview still causes the second ask. The Godot body given here adds no shape key to
  // the checks.
  verdict = {{"preview", false}};
  answers = {layout(meta, kPage, kWeb, "extends Node2D\nfunc trigger(): pass"),
             layout(meta, kPage, kWeb, "extends Node2D\nfunc trigger(): pass")};
  std::tie(item, checks, usd) = up::_write_item(ctx, idea);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].first, prompts[1].first);
  EXPECT_EQ(checks, verdict);
}

TEST_F(LibraryWriting, RepairKeepsIdKindAndAdded) {
  const Json old = {{"id", "old-card"}, {"kind", "layout"}, {"name", "Old"}, {"added", "2026-01-02"},
                    {"preview_html", kPage}, {"recipes", {{"web", kWeb}}}};
  answers = {layout({{"id", "renamed"}, {"kind", "game_fx"}, {"name", "New-look card"}, {"added", "1999-01-01"}},
                    kPage, kWeb)};
  // On repair, the old item's id, kind and added date survive the new META, while the name is
  // still tidied.
  const auto [item, checks, usd] = up::repair(ctx, old, {{"preview", false}, {"notes", {{"preview", "blank"}}}});
  EXPECT_EQ(item["id"], "old-card");
  EXPECT_EQ(item["kind"], "layout");
  EXPECT_EQ(item["added"], "2026-01-02");
  EXPECT_EQ(item["name"], "New look card");
  EXPECT_EQ(checks, verdict);
  ASSERT_EQ(prompts.size(), 1u);
  // The prompt quotes the old item in section form as the last version.
  EXPECT_NE(prompts[0].first.find("The last version:\n" + up::_as_sections(old)), std::string::npos);
  answers = {"garbage"};
  const auto [none, failure, cost] = up::repair(ctx, old, Json::object());
  EXPECT_TRUE(none.is_null());
  // Garbage gives a null item and the layout failure with preview false.
  EXPECT_EQ(failure.dump(), "{\"preview\":false,\"notes\":{\"format\":\"the answer did not follow the layout\"}}");
  // With empty failures, the repair prompt carries no last version.
  EXPECT_EQ(prompts[1].first.find("The last version:"), std::string::npos);  // no notes, no previous version
}

}  // namespace
