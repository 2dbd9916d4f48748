// Saved teams: the store file, its look-ups and the saved team a sentence means.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/assistant/crew_plan/crew_plan.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/support/temp_dir.h"

namespace crew_saved_test {

using namespace core::assistant::crew_plan;
using qov::Json;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

// Reads the file as raw bytes, so tests can compare the store's exact text, even when it is not
// valid UTF-8.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ids of the teams, in store order.
V ids(const Json& teams) {
  V out;
  for (const auto& t : teams) out.push_back(t["id"].get<std::string>());
  return out;
}

// Every file in the store's folder but the lock file.
V files_in(const fs::path& dir) {
  // Names ending in .lock are skipped, and the result is sorted so comparisons don't depend on
  // directory order.
  V out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!py::endswith(e.path().filename().string(), ".lock")) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SavedTeams : public ::testing::Test {
 protected:
  qov::testing::TempDir dir_{"crew-saved"};
  // The store sits two folders down in a path that does not exist yet, so the first save must
  // create the folders.
  fs::path store_ = dir_.path() / "deep" / "teams.json";
  // The coder's model is null, and save_team drops that key from the stored role.
  Json roles_ = Json::parse(R"([{"key":"lead","model":"opus"},{"key":"coder","model":null,"modules":["web"]}])");
};

TEST_F(SavedTeams, FirstSaveCreatesTheStoreInItsFormat) {
  EXPECT_EQ(load_saved(store_), Json::array());
  // The name is trimmed, and inner runs of whitespace, a tab included, collapse to one blank.
  const Json t = save_team(store_, "  Büyüme \t ekibi ", roles_, "grow it");
  EXPECT_TRUE(valid_team_id(t["id"].get<std::string>()));
  EXPECT_EQ(t["name"], "Büyüme ekibi");
  EXPECT_EQ(t["roles"], Json::parse(R"([{"key":"lead","model":"opus"},{"key":"coder","modules":["web"]}])"));
  EXPECT_EQ(t["links"], default_links({"lead", "coder"}));
  EXPECT_EQ(t["layout"], Json::array());
  V keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  // The stored object keeps its keys in exactly this order.
  EXPECT_EQ(keys, (V{"id", "name", "task", "updated_at", "roles", "links", "layout"}));
  const std::string text = read(store_);
  // The file must equal Python's json.dumps with indent 1 and ensure_ascii off. Non-ASCII text
  // stays literal, keys inside the list sit two spaces deep, and nothing follows the closing
  // bracket.
  py::json::DumpOptions o;
  o.indent = 1;
  o.ensure_ascii = false;
  EXPECT_EQ(text, py::json::dumps(Json::array({t}), o));
  EXPECT_NE(text.find("Büyüme"), std::string::npos);
  EXPECT_NE(text.find("\n  \"name\": "), std::string::npos);
  EXPECT_EQ(text.back(), ']');
  EXPECT_EQ(load_saved(store_), Json::array({t}));
  EXPECT_EQ(files_in(store_.parent_path()), V{"teams.json"});  // no temporary file left behind
}

TEST_F(SavedTeams, NamesTasksIdsAndOrder) {
  // The name is cut to 60 characters and the task to 2000.
  const Json a = save_team(store_, std::string(70, 'n'), roles_, std::string(2500, 't'));
  EXPECT_EQ(a["name"], std::string(60, 'n'));
  EXPECT_EQ(a["task"].get<std::string>().size(), 2000u);
  // 59 a's plus " bcd" is 63 characters; cutting to 60 keeps the trailing blank, so trimming
  // happens before the cut.
  EXPECT_EQ(save_team(store_, std::string(59, 'a') + " bcd", roles_)["name"], std::string(59, 'a') + " ");
  // Ids that are not lower-case "t-" plus eight hex digits are replaced with a fresh one: upper
  // case, seven digits, nine digits and empty all fail.
  for (const std::string bad : {"T-00FF12AB", "t-00ff12a", "t-00ff12abc", ""}) {
    EXPECT_NE(save_team(store_, "x", roles_, "", bad)["id"], bad);
  }
  const Json kept = save_team(store_, "Kept", roles_, "", std::string("t-00ff12ab"));
  EXPECT_EQ(kept["id"], "t-00ff12ab");
  const size_t before = load_saved(store_).size();
  // Saving again with a kept id replaces that entry instead of adding one, and the replaced entry
  // is first.
  save_team(store_, "Again", roles_, "", std::string("t-00ff12ab"));
  const Json teams = load_saved(store_);
  EXPECT_EQ(teams.size(), before);
  EXPECT_EQ(teams[0]["name"], "Again");

  try {
    save_team(store_, "   ", roles_);
    ADD_FAILURE();
  } catch (const TeamSpecError& e) {
    EXPECT_STREQ(e.what(), "the team needs a name");
  }
  try {
    // A blank name with no roles reports the missing members, so the members check runs before the
    // name check.
    save_team(store_, "   ", Json::array());
    ADD_FAILURE();
  } catch (const TeamSpecError& e) {
    EXPECT_STREQ(e.what(), "the team has no members");
  }
  EXPECT_THROW(save_team(store_, "x", roles_, "", std::nullopt, Json::parse(R"([{"from":"lead","to":"qa"}])")),
               TeamSpecError);
  EXPECT_EQ(load_saved(store_).size(), before);  // refused saves write nothing
  // An explicit empty links array stays empty rather than being replaced by default links.
  EXPECT_EQ(save_team(store_, "x", roles_, "", std::nullopt, Json::array())["links"], Json::array());
}

TEST_F(SavedTeams, FiftyAtMostNewestFirst) {
  V saved;
  // 51 saves against a cap of 50: the newest comes first and the very first save is dropped.
  for (int i = 0; i < 51; ++i) saved.push_back(save_team(store_, "team " + std::to_string(i), roles_)["id"].get<std::string>());
  const Json teams = load_saved(store_);
  ASSERT_EQ(teams.size(), 50u);
  EXPECT_EQ(teams[0]["id"], saved[50]);
  EXPECT_EQ(teams[49]["id"], saved[1]);  // the first one saved is gone
}

TEST_F(SavedTeams, DamagedStoreIsKeptAsideNotReplacedSilently) {
  fs::create_directories(store_.parent_path());
  // For each kind of damage: the load sees no teams, a delete writes nothing, and the next save
  // moves the old text to exactly one teams.json.broken-* file with identical bytes.
  for (const std::string text : {"{}", "\"bare\"", "[broken", "\xff\xfe"}) {
    { std::ofstream(store_, std::ios::binary) << text; }
    EXPECT_EQ(load_saved(store_), Json::array());
    EXPECT_FALSE(delete_saved(store_, "t-00000000"));
    EXPECT_EQ(read(store_), text);  // a delete never writes over it
    const Json t = save_team(store_, "New", roles_);
    EXPECT_EQ(load_saved(store_), Json::array({t}));
    V aside;
    for (const auto& f : files_in(store_.parent_path())) {
      if (py::startswith(f, "teams.json.broken-") && read(store_.parent_path() / f) == text) aside.push_back(f);
    }
    EXPECT_EQ(aside.size(), 1u) << text;
  }
  // Entries that are not teams disappear at the next write; the store itself is sound, so nothing is set aside.
  const V before = files_in(store_.parent_path());
  { std::ofstream(store_) << R"([1, {"name":"no id"}, {"id":"t-0000000a","name":"A"}, {"id":"","name":"B"}])"; }
  // Only the entry with a non-empty id survives loading. Deleting it rewrites the store as an
  // empty list without setting anything aside.
  EXPECT_EQ(ids(load_saved(store_)), V{"t-0000000a"});
  EXPECT_TRUE(delete_saved(store_, "t-0000000a"));
  EXPECT_EQ(py::json::loads(read(store_)), Json::array());
  EXPECT_EQ(files_in(store_.parent_path()), before);
}

TEST_F(SavedTeams, DeleteAndFind) {
  const Json a = save_team(store_, "A", roles_);
  const Json b = save_team(store_, "B", roles_);
  const std::string text = read(store_);
  const auto stamp = fs::last_write_time(store_);
  // A delete that finds nothing leaves both the content and the modification time alone, so the
  // file is not rewritten.
  EXPECT_FALSE(delete_saved(store_, "t-99999999"));
  EXPECT_EQ(read(store_), text);
  EXPECT_EQ(fs::last_write_time(store_), stamp);
  EXPECT_EQ(find_team(load_saved(store_), a["id"].get<std::string>()), a);
  EXPECT_TRUE(delete_saved(store_, a["id"].get<std::string>()));
  EXPECT_EQ(ids(load_saved(store_)), V{b["id"].get<std::string>()});
  EXPECT_TRUE(find_team(load_saved(store_), a["id"].get<std::string>()).is_null());
  // find_team on something that is not a list, or with a null or empty id, gives null.
  EXPECT_TRUE(find_team(Json("not even a list"), std::nullopt).is_null());
  EXPECT_TRUE(find_team(Json("not even a list"), std::string()).is_null());
  // Deleting from a folder that does not exist returns false.
  EXPECT_FALSE(delete_saved(dir_.path() / "none" / "teams.json", "t-00000000"));
}

TEST_F(SavedTeams, TwentyConcurrentSavesKeepEveryTeam) {
  std::vector<std::thread> threads;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("team " + std::to_string(i));
  for (int i = 0; i < 20; ++i) {
    // Twenty threads save at once. All twenty names must be in the file, so no save is lost, and
    // no temporary file may be left over.
    threads.emplace_back([&, i] { save_team(store_, names[i], roles_); });
  }
  for (auto& t : threads) t.join();
  const Json teams = py::json::loads(read(store_));  // parseable, and by Python's rules
  ASSERT_EQ(teams.size(), 20u);
  std::set<std::string> got;
  for (const auto& t : teams) got.insert(t["name"].get<std::string>());
  EXPECT_EQ(got, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(files_in(store_.parent_path()), V{"teams.json"});
}

TEST(SavedTeamModel, RowsForOtherScreens) {
  // The lead gets its default model. An unlisted model keeps its name but gets an empty provider
  // and model_id. An unknown role key becomes its own label with no modules, and a provider is
  // taken from the prefix before the slash.
  const Json team = Json::parse(R"({"id":"t-00000001","name":"Crew",
      "roles":[{"key":"lead"},{"key":"coder","model":"gpt-4"},{"key":"boss","model":"groq/llama"},
               {"key":"reporter","schedule":"daily"},{"key":"qa","modules":["web"]}],
      "links":[{"from":"coder","to":"qa"},{"from":"qa","to":"lead","kind":"reports"},{"from":"x","to":"lead"}]})");
  const Json m = team_model(team);
  EXPECT_EQ(m["task"], "");
  ASSERT_EQ(m["roles"].size(), 5u);
  EXPECT_EQ(m["roles"][0], Json::parse(R"({"id":"lead","label":"Lead","model":"opus","provider":"claude",
      "model_id":"opus","modules":[],"own_card":false,"schedule":"","hands_to":[],"reports_to":[]})"));
  EXPECT_EQ(m["roles"][1]["model"], "gpt-4");
  EXPECT_EQ(m["roles"][1]["provider"], "");
  EXPECT_EQ(m["roles"][1]["model_id"], "");
  EXPECT_EQ(m["roles"][1]["hands_to"], Json::array({"qa"}));
  EXPECT_EQ(m["roles"][2]["label"], "boss");
  EXPECT_EQ(m["roles"][2]["modules"], Json::array());
  EXPECT_EQ(m["roles"][2]["provider"], "groq");
  EXPECT_EQ(m["roles"][3]["own_card"], true);
  EXPECT_EQ(m["roles"][3]["schedule"], "daily");
  // reporter gets its own card, its schedule and the analytics module although none were stored.
  EXPECT_EQ(m["roles"][3]["modules"], Json::array({"analytics"}));
  EXPECT_EQ(m["roles"][4]["reports_to"], Json::array({"lead"}));
  // The link from "x", which is not a member, is dropped, leaving two. coder to qa shows as
  // hands_to, and the "reports" link shows as reports_to.
  EXPECT_EQ(m["links"].size(), 2u);
  Json bare = team;
  bare.erase("links");
  // team_model adds no default links: a team without links gives every role empty hands_to and
  // reports_to.
  for (const auto& r : team_model(bare)["roles"]) EXPECT_TRUE(r["hands_to"].empty() && r["reports_to"].empty());
}

TEST(SavedTeamModel, WhichSavedTeamASentenceMeans) {
  auto team = [](std::string id, std::string name) { return Json{{"id", id}, {"name", name}}; };
  // Names match only as whole words, ignoring case and diacritics, and the longer name wins.
  // "relaunch crews" and the suffixed "ekibiyle" match nothing, and neither do the words of the
  // QA, My team and ekip teams.
  const Json teams = Json::array({team("t-1", "Launch"), team("t-2", "Launch crew"), team("t-3", "Launch crew 2"),
                                  team("t-4", "Büyüme Ekibi"), team("t-5", "QA"), team("t-6", "My team"),
                                  team("t-7", "ekip")});
  const Json project = team("t-9", "Project's");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"set up a team with my Launch Crew", "t-2"},
      {"with my launch crew 2", "t-3"},
      {"relaunch crews", ""},
      {"launch  crew", ""},  // two blanks: only 'Launch' stands whole... and it does
      {"büyüme ekibi ile başla", "t-4"},
      {"buyume ekibi", "t-4"},
      {"büyüme ekibiyle", ""},
      {"qa please", ""},
      {"my team", ""},
      {"ekip kur", ""},
  };
  for (const auto& [prompt, id] : cases) {
    const Json got = saved_for_prompt(prompt, nullptr, teams, true);
    // For the two-blank prompt the expected id is t-1, not the entry in the table.
    const std::string want = prompt == "launch  crew" ? "t-1" : id;
    EXPECT_EQ(got.is_null() ? "" : got["id"].get<std::string>(), want) << prompt;
  }
  // With named_roles true the project team is never the answer; with false it is used when no
  // saved team is named.
  EXPECT_TRUE(saved_for_prompt("nothing", project, teams, true).is_null());
  EXPECT_EQ(saved_for_prompt("nothing", project, teams, false), project);
  EXPECT_TRUE(saved_for_prompt("nothing", nullptr, teams, false).is_null());
}

}  // namespace crew_saved_test
