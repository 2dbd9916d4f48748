// Research kept as reports: the store and its report, the prompt and start of a run, and the closing of finished
// runs, against a scripted assistant service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "core/assistant/service/svc.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace research = core::assistant::research;
namespace service = core::assistant::service;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;

// Reads the whole file in binary mode, so byte-exact layout such as indentation or a missing final
// newline can be compared.
std::string research_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders first, so records, results and strays can be planted in folders that
// do not exist yet.
void put_research_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A service whose live runs and start answers the test sets.
class ScriptedSvc : public service::Svc {
 public:
  // Live runs keyed by run id. runs and get answer from this map, and the tests flip done flags or
  // swap log meta on its entries directly.
  std::map<std::string, service::LiveRun> live;
  // Every start_turn returns this same value. The default reports a running turn with run id r1,
  // which run then records in the research's marker.
  Json answer = Json{{"status", "running"}, {"run_id", "r1"}};
  // Each start request in arrival order, so the tests can inspect prompt, provider, tools and
  // limits.
  std::vector<service::TurnRequest> started;
  std::vector<std::pair<std::string, Json>> notes;  // annotations of run logs
  std::vector<std::string> interrupted;

  // Copies the map's values, so runs come out in run-id order.
  std::vector<service::LiveRun> runs() const override {
    std::vector<service::LiveRun> out;
    for (const auto& [id, r] : live) out.push_back(r);
    return out;
  }
  // An unknown id gives nullopt. collect treats such a run as finished without a report and closes
  // it with the fallback summary.
  std::optional<service::LiveRun> get(const std::string& run_id) const override {
    auto it = live.find(run_id);
    if (it == live.end()) return std::nullopt;
    return it->second;
  }
  Json start_turn(const service::TurnRequest& req) override {
    started.push_back(req);
    return answer;
  }
  void interrupt(const std::string& session_id) override { interrupted.push_back(session_id); }

  // A live run with a log that records its notes here.
  service::LiveRun& add(const std::string& id, bool done, Json events = Json::array(), Json meta = Json::object()) {
    service::LiveRun r;
    r.run_id = id;
    r.done = done;
    r.events = std::move(events);
    service::RunLog log;
    log.meta = std::move(meta);
    // The callback captures this, so the ScriptedSvc must outlive every run it added. Each
    // annotate call lands in notes as a key and value pair.
    log.annotate = [this](const std::string& key, const Json& value) { notes.emplace_back(key, value); };
    r.log = std::move(log);
    // Assigning replaces any earlier run of the same id. The returned reference stays valid
    // because std::map nodes do not move until erased.
    return live[id] = std::move(r);
  }
};

class Research : public ::testing::Test {
 protected:
  // Research folders live under the home at "Qov Projects/research", one folder per research id.
  fs::path root() const { return home_.path() / "Qov Projects" / "research"; }
  fs::path folder(const std::string& rid) const { return root() / rid; }
  // Loads the stored record directly, bypassing the call form's argument checks.
  Json item(const std::string& rid) const { return research::_load(ctx_, rid); }
  // A research with a marker of run `run_id` and the given kept runs.
  std::string marked(const std::string& run_id, Json runs = Json::array(), Json reason = "schedule") {
    // Creates a research, then overwrites its runs and plants a running marker before saving.
    // collect then sees a run in flight under run_id, and the run closes with the given reason.
    Json it = research::create(ctx_, "Tides");
    it["runs"] = std::move(runs);
    it["running"] = Json{{"run_id", run_id}, {"since", "2026-03-01T14:05:09"}, {"reason", std::move(reason)}};
    research::_save(ctx_, it);
    return it["id"];
  }
  // Plants the run's result file as research.json in the research folder, where collect reads it.
  void result(const std::string& rid, const Json& r) { put_research_file(folder(rid) / "research.json", r.dump()); }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};  // the workspaces folder is under it
  // The context and the call form are both built on the temporary home. Declaration order makes
  // home_ exist before either of them.
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.research", home_.path());
  ModuleCalls calls_{research::module(), home_.path()};
  ScriptedSvc svc_;
};

// A valid id is exactly ten lowercase hex digits. Upper case, nine or eleven digits, a path climb,
// an empty string and a trailing slash are all refused.
TEST_F(Research, AnIdIsTenLowerCaseHexDigitsAndABadOneTouchesNoFile) {
  EXPECT_EQ(calls_("_path", Json::array({"0123456789"})), (root() / "0123456789").string());
  const std::string made = research::create(ctx_, "Tides")["id"];
  // With report.md gone, any later write by a refused call would show up as a restored file.
  fs::remove_all(root() / made / "report.md");
  for (const char* bad : {"0123ABCDEF", "012345678", "0123456789a", "../x/12345", "", "0123456789/"}) {
    for (const char* f : {"_path", "get", "delete", "_load", "ask_prompt", "run_result"}) {
      if (std::string(f) == "run_result") continue;  // takes a run id, not a research id
      // ask_prompt takes the id plus a question. The other functions take the id alone.
      Json args = std::string(f) == "ask_prompt" ? Json::array({bad, "q"}) : Json::array({bad});
      try {
        calls_(f, args);
        // Reached only when the call did not throw.
        ADD_FAILURE() << f << " took " << bad;
      } catch (const py::ValueError& e) {
        EXPECT_STREQ(e.what(), "bad research id") << f;
      }
    }
    // attach_schedule, run and _save refuse a bad id too. run refuses before the service is asked
    // for anything.
    EXPECT_THROW(calls_("attach_schedule", Json::array({bad, "s1"})), py::ValueError);
    EXPECT_THROW(research::run(ctx_, svc_, bad), py::ValueError);
    EXPECT_THROW(research::_save(ctx_, Json{{"id", bad}, {"topic", "x"}}), py::ValueError);
  }
  EXPECT_TRUE(svc_.started.empty());
  // Nothing was written or removed on the way: the one research is as it was.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename());
  // The directory holds exactly the one research made above, so no call with a bad id created a
  // folder.
  EXPECT_EQ(names, std::vector<std::string>{made});
  EXPECT_FALSE(fs::exists(root() / made / "report.md"));
  // A record without an id is a KeyError, not the bad-id ValueError.
  EXPECT_THROW(research::_save(ctx_, Json{{"topic", "x"}}), py::KeyError);
  // An argument of the wrong type raises a TypeError whose message names the parameter.
  EXPECT_NE(calls_.type_error("get", Json::array({12})).find("'rid'"), std::string::npos);
  EXPECT_NE(calls_.type_error("attach_schedule", Json::array({made, 3})).find("'sid'"), std::string::npos);
}

TEST_F(Research, CreateTrimsSavesInOrderUnescapedAndRefusesAnEmptyTopic) {
  // Both topic and question are trimmed of surrounding spaces. Non-ASCII letters pass through
  // unchanged.
  Json made = calls_("create", Json::array({"  Gelgit ölçümü ş ", "  Neden?  "}));
  const std::string rid = made["id"];
  EXPECT_EQ(made["topic"], "Gelgit ölçümü ş");
  EXPECT_EQ(made["question"], "Neden?");
  EXPECT_EQ(made["runs"], Json::array());
  EXPECT_EQ(made["schedule_id"], nullptr);
  EXPECT_EQ(made["running"], nullptr);
  // created is 19 characters, the same length as the since values planted by marked.
  EXPECT_EQ(made["created"].get<std::string>().size(), 19u);
  const std::string text = research_file(folder(rid) / "item.json");
  // The record is written with a one-space indent and keys in the order id, topic, question,
  // created, runs, schedule_id, running. Non-ASCII text is written as is, not escaped.
  const std::string head = "{\n \"id\": \"" + rid + "\",\n \"topic\": \"Gelgit ölçümü ş\",\n \"question\": \"Neden?\",\n \"created\": ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\",\n \"runs\": [],\n \"schedule_id\": null,\n \"running\": null\n}"), std::string::npos) << text;
  // The file ends at the closing brace, with no final newline.
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(fs::exists(folder(rid) / "report.md"));

  try {
    // A topic of spaces trims to empty and is refused. The directory count right after shows no
    // folder was left behind.
    calls_("create", Json::array({"   "}));
    ADD_FAILURE() << "an empty topic was taken";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "a research needs a topic");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);

  // get adds the folder, which never reaches the file.
  Json got = calls_("get", Json::array({rid}));
  EXPECT_EQ(got["folder"], folder(rid).string());
  // The file is byte-identical after get, so the folder field exists only in get's answer.
  EXPECT_EQ(research_file(folder(rid) / "item.json"), text);
  // A well-formed id with no folder is FileNotFoundError rather than the bad-id ValueError.
  EXPECT_THROW(calls_("get", Json::array({"0000000000"})), py::FileNotFoundError);
}

TEST_F(Research, TheReportIsLaidOutLineByLine) {
  // With no runs and no question, the report is only the title line.
  EXPECT_EQ(research::report_text(Json{{"id", "0123456789"}, {"topic", "Tides"}, {"runs", Json::array()}}),
            "# Research: Tides\n");
  Json run{{"at", "2026-03-01T14:05:09"},
           {"summary", "Calm"},
           {"new", Json::array({"U"})},
           {"findings", Json::array({Json{{"url", "U"}, {"title", "Moon"}, {"source", "Wiki"}, {"date", "May"},
                                          {"snippet", "Pull"}, {"why", "Cause"}}})}};
  // The report is laid out as title, blank line, question, blank line, then per run "## Run of"
  // with at, blank line, summary, blank line. Each finding then gets three lines: "- **title**
  // (new) · source date", "  snippet why" and "  url". U is marked (new) because it appears in the
  // run's new list.
  EXPECT_EQ(research::report_text(Json{{"topic", "Tides"}, {"question", "Why"}, {"runs", Json::array({run})}}),
            "# Research: Tides\n\nQuestion: Why\n\n## Run of 2026-03-01T14:05:09\n\nCalm\n\n"
            "- **Moon** (new) \u00b7 Wiki May\n  Pull Cause\n  U\n");
  // Runs newest first; a finding with only a url; a run without findings; numbers in their decimal form.
  Json older{{"at", "A1"}, {"summary", "First"}, {"findings", Json::array({Json{{"url", "V"}}})}};
  // A numeric summary is printed in its decimal form, so 7 becomes "7".
  Json newer{{"at", "A2"}, {"summary", 7}, {"findings", Json::array()}};
  // Runs are stored oldest first but reported newest first, so A2 comes before A1. An empty
  // question prints no Question line. A run without findings still ends with its blank line. A
  // finding with only a url keeps the spaces and the middle dot around its empty title, source,
  // date, snippet and why.
  EXPECT_EQ(research::report_text(Json{{"topic", "T"}, {"question", ""}, {"runs", Json::array({older, newer})}}),
            "# Research: T\n\n## Run of A2\n\n7\n\n\n## Run of A1\n\nFirst\n\n- **** \u00b7  \n   \n  V\n");
  // A record without a topic cannot be reported and raises KeyError.
  EXPECT_THROW(research::report_text(Json{{"runs", Json::array()}}), py::KeyError);

  // Every save renews the report on disk: attaching a schedule and detaching it.
  const std::string rid = research::create(ctx_, "Tides", "Why")["id"];
  // report.md is removed here so that its reappearance proves attach_schedule saved and rewrote
  // the report.
  fs::remove(folder(rid) / "report.md");
  calls_("attach_schedule", Json::array({rid, "s-1"}));
  EXPECT_EQ(item(rid)["schedule_id"], "s-1");
  EXPECT_EQ(research_file(folder(rid) / "report.md"), "# Research: Tides\n\nQuestion: Why\n");
  fs::remove(folder(rid) / "report.md");
  // Passing null detaches the schedule. The call answers null and still rewrites the report.
  EXPECT_EQ(calls_("attach_schedule", Json::array({rid, nullptr})), nullptr);
  EXPECT_EQ(item(rid)["schedule_id"], nullptr);
  EXPECT_TRUE(fs::exists(folder(rid) / "report.md"));
}

TEST_F(Research, AReportOrRecordLinkPlantedInTheFolderIsReplacedNotFollowed) {
  const std::string rid = research::create(ctx_, "Tides")["id"];
  const fs::path outside = home_.path() / "outside.txt";
  put_research_file(outside, "keep");
  fs::remove(folder(rid) / "report.md");
  // report.md is replaced by a link to a file outside the research folder before a save writes the
  // report.
  fs::create_symlink(outside, folder(rid) / "report.md");
  research::attach_schedule(ctx_, rid, "s");
  // The save leaves the link's target untouched and puts a regular file in place of the link.
  EXPECT_EQ(research_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(folder(rid) / "report.md"));
}

TEST_F(Research, ListAllSummarisesTheReadableResearchesAndPassesByTheRest) {
  // Listing with no researches yet answers an empty array and creates the research root.
  EXPECT_EQ(calls_("list_all", Json::array()), Json::array());
  EXPECT_TRUE(fs::is_directory(root()));

  Json runs = Json::array();
  runs.push_back(Json{{"at", "A1"}, {"summary", "one"}, {"findings", Json::array()}, {"new", Json::array({"x"})}});
  runs.push_back(Json{{"at", "A2"}, {"summary", "two"}, {"findings", Json::array()}});
  // A 500-character summary on the last run is cut to 220 characters in the listing.
  runs.push_back(Json{{"at", "A3"}, {"summary", std::string(500, 's')}, {"findings", Json::array({Json{{"url", "u"}}})}});
  Json full = research::create(ctx_, "Full");
  full["runs"] = runs;
  research::_save(ctx_, full);
  // Strays: a file, a folder without a record, a damaged record, records of another shape.
  put_research_file(root() / "stray.txt", "x");
  // Strays are a valid-looking folder with no record, unparsable JSON, a JSON array, a record
  // whose runs is not a list, and a record whose id differs from its folder name. Each is skipped.
  fs::create_directories(root() / "abcdefabcd");
  put_research_file(root() / "0000000001" / "item.json", "{broken");
  put_research_file(root() / "0000000002" / "item.json", "[1, 2]");
  put_research_file(root() / "0000000003" / "item.json", R"({"id": "0000000003", "topic": "t", "created": "c", "runs": 5})");
  put_research_file(root() / "0000000004" / "item.json", R"({"id": "0000000009", "topic": "t", "created": "c", "runs": []})");
  Json list = calls_("list_all", Json::array());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["id"], full["id"]);
  // runs is a count in the listing. last summarises the final stored run: its findings and new
  // entries are counted, and A3 has no new key, so new is 0.
  EXPECT_EQ(list[0]["runs"], 3);
  EXPECT_EQ(list[0]["running"], nullptr);
  EXPECT_EQ(list[0]["last"]["at"], "A3");
  EXPECT_EQ(list[0]["last"]["summary"], std::string(220, 's'));
  EXPECT_EQ(list[0]["last"]["findings"], 1);
  EXPECT_EQ(list[0]["last"]["new"], 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "topic", "created", "runs", "running", "schedule_id", "last"}));

  // Newest folder first: a file created in the older folder moves it to the front.
  const std::string second = research::create(ctx_, "Second")["id"];
  // The listing is ordered by folder modification time, newest first, so setting the times decides
  // which research leads.
  fs::last_write_time(folder(second), fs::last_write_time(folder(full["id"])) - std::chrono::hours(1));
  EXPECT_EQ(calls_("list_all", Json::array())[0]["id"], full["id"]);
  fs::last_write_time(folder(second), fs::last_write_time(folder(full["id"])) + std::chrono::hours(1));
  EXPECT_EQ(calls_("list_all", Json::array())[0]["id"], second);
  // A research with no runs lists last as null.
  EXPECT_EQ(calls_("list_all", Json::array())[0]["last"], nullptr);

  EXPECT_EQ(calls_("delete", Json::array({second})), nullptr);
  EXPECT_FALSE(fs::exists(folder(second)));
  // Deleting a well-formed id that has no folder answers null without raising.
  EXPECT_EQ(calls_("delete", Json::array({"0000000005"})), nullptr);
}

TEST_F(Research, ThePromptNamesTopicQuestionAndTheLastRunsSources) {
  const std::string rules = core::recipes::get("research_search_rules");
  const std::string shape = core::recipes::get("research_result_shape");
  Json it{{"topic", "Tides"}, {"question", ""}, {"runs", Json::array()}};
  const std::string bare = research::prompt_for(it);
  // rfind with position 0 tests a prefix. The prompt is the intro line, an optional question line,
  // then the search rules, optional sources, a newline and the result shape.
  EXPECT_EQ(bare.rfind("Research this on the web for the user: Tides\n" + rules, 0), 0u);
  EXPECT_EQ(bare.find("Sources found last time"), std::string::npos);
  EXPECT_NE(bare.find(shape), std::string::npos);

  it["question"] = "Why";
  Json fifty = Json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back(Json{{"url", "https://s/" + std::to_string(i)}});
  // Only the newest run's findings count. Its 50 urls are cut to the first 40, one per line, with
  // no newline after the last.
  it["runs"] = Json::array({Json{{"findings", Json::array({Json{{"url", "https://old"}}})}}, Json{{"findings", fifty}}});
  const std::string p = research::prompt_for(it);
  EXPECT_EQ(p.rfind("Research this on the web for the user: Tides\nWhat they want to know: Why\n" + rules, 0), 0u);
  std::string sources = "\nSources found last time (say what is NEW or CHANGED since then):\n";
  for (int i = 0; i < 40; ++i) sources += "- https://s/" + std::to_string(i) + (i < 39 ? "\n" : "");
  EXPECT_NE(p.find(rules + sources + "\n" + shape), std::string::npos);
  EXPECT_EQ(p.find("https://s/40"), std::string::npos);
  EXPECT_EQ(p.find("https://old"), std::string::npos);

  // The newest run found nothing: no sources piece, whatever an older run found.
  it["runs"].push_back(Json{{"findings", Json::array()}});
  // Appending a run with no findings makes it the newest, so the sources piece disappears, however
  // many sources an older run had.
  EXPECT_EQ(research::prompt_for(it).find("Sources found last time"), std::string::npos);
}

TEST_F(Research, ARunAsksForOneAutonomousTurnInTheFolderAndMarksTheResearch) {
  const std::string topic(80, 't');
  const std::string rid = research::create(ctx_, topic)["id"];
  put_research_file(folder(rid) / "research.json", "{}");
  svc_.add("r1", false);
  // The request's project is the folder path exactly as _path returns it.
  Json answer = calls_("_path", Json::array({rid}));  // the folder as the request names it
  Json got = research::run(ctx_, svc_, rid, "schedule");
  EXPECT_EQ(got, svc_.answer);
  // research.json left by an earlier run is removed when a new run starts.
  EXPECT_FALSE(fs::exists(folder(rid) / "research.json"));
  ASSERT_EQ(svc_.started.size(), 1u);
  const service::TurnRequest& req = svc_.started[0];
  EXPECT_EQ(req.prompt, research::prompt_for(item(rid)));
  // With no provider given, the turn goes to claude with no model, module "code", autonomous mode,
  // a 20-minute limit and a zero budget, with all four skip and no-concepts flags set.
  EXPECT_EQ(req.provider, "claude");
  EXPECT_EQ(req.model, std::nullopt);
  EXPECT_EQ(req.module, "code");
  EXPECT_EQ(req.project, answer);
  EXPECT_EQ(req.run_mode, "autonomous");
  EXPECT_EQ(req.max_minutes, 20);
  EXPECT_EQ(req.budget_usd, 0);
  EXPECT_TRUE(req.skip_next_card && req.no_concepts && req.skip_style_card && req.skip_model_advice);
  EXPECT_EQ(req.tools, service::RESEARCH_TOOLS());
  // The run's log names where it came from; the record carries the marker.
  ASSERT_EQ(svc_.notes.size(), 1u);
  EXPECT_EQ(svc_.notes[0].first, "origin");
  // The origin note's name is "Research: " plus at most the first 60 characters of the
  // 80-character topic.
  EXPECT_EQ(svc_.notes[0].second,
            (Json{{"kind", "research"}, {"name", "Research: " + topic.substr(0, 60)}, {"research", rid}}));
  const Json marker = item(rid)["running"];
  EXPECT_EQ(marker["run_id"], "r1");
  EXPECT_EQ(marker["reason"], "schedule");
  EXPECT_EQ(marker["since"].get<std::string>().size(), 19u);

  // While that run is live a second start is refused: it would leave the first without anyone to close it.
  EXPECT_THROW(research::run(ctx_, svc_, rid), py::ValueError);
  EXPECT_EQ(svc_.started.size(), 1u);
  // Once it is done (or unknown) a new run replaces the marker.
  svc_.live["r1"].done = true;
  svc_.answer = Json{{"status", "running"}, {"run_id", "r2"}};
  research::run(ctx_, svc_, rid, "now", "openai", std::string("gpt-5"));
  EXPECT_EQ(item(rid)["running"]["run_id"], "r2");
  EXPECT_EQ(svc_.started[1].tools, nullptr);
  EXPECT_EQ(svc_.started[1].model, "gpt-5");
}

TEST_F(Research, OnlyTheProviderClaudeGetsTheWebTools) {
  // The provider must match "claude" exactly. "Claude" with a capital letter gets no tools, like
  // any other provider.
  for (const auto& [provider, tools] : std::vector<std::pair<std::string, bool>>{
           {"claude", true}, {"Claude", false}, {"openai", false}, {"gemini", false}}) {
    ScriptedSvc svc;
    svc.answer = Json{{"status", "connect_ai"}};
    const std::string rid = research::create(ctx_, "T")["id"];
    research::run(ctx_, svc, rid, "now", provider);
    EXPECT_EQ(svc.started.at(0).tools.is_null(), !tools) << provider;
  }
}

TEST_F(Research, ARefusedTurnLeavesTheRecordAsItWasButTheOldResultGone) {
  const std::string rid = research::create(ctx_, "Tides")["id"];
  put_research_file(folder(rid) / "research.json", "{\"summary\": \"stale\"}");
  const std::string before = research_file(folder(rid) / "item.json");
  // A start answered with a status other than running leaves item.json byte-identical and adds no
  // origin note, yet the stale research.json is still removed.
  svc_.answer = Json{{"status", "needs"}, {"reason", "no key"}};
  EXPECT_EQ(calls_("_load", Json::array({rid}))["running"], nullptr);
  EXPECT_EQ(research::run(ctx_, svc_, rid), svc_.answer);
  EXPECT_EQ(research_file(folder(rid) / "item.json"), before);
  EXPECT_FALSE(fs::exists(folder(rid) / "research.json"));
  EXPECT_TRUE(svc_.notes.empty());
  // The call form takes only the host's service.
  EXPECT_NE(calls_.type_error("run", Json::array({Json::object(), rid})).find("'svc'"), std::string::npos);
  EXPECT_NE(calls_.type_error("run", Json{{"svc", nullptr}, {"rid", rid}, {"model", 3}}).find("'model'"),
            std::string::npos);
}

TEST_F(Research, AnUnknownRunClosesWithTheFallbackAndALiveOneWaits) {
  const std::string lost = marked("gone");
  const std::string going = marked("live");
  svc_.add("live", false);
  // collect answers the ids of the researches it closed. The marker "gone" matches no live run, so
  // it closes with the fallback, while "live" is still running and waits.
  EXPECT_EQ(research::collect(ctx_, svc_), Json::array({lost}));
  const Json closed = item(lost);
  EXPECT_EQ(closed["running"], nullptr);
  ASSERT_EQ(closed["runs"].size(), 1u);
  const Json& r = closed["runs"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // A kept run holds its keys in this order. With neither result nor log, its lists are empty,
  // cost_usd is null, and reason is copied from the marker.
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "run_id", "summary", "findings", "follow_ups", "new", "cost_usd", "reason"}));
  EXPECT_EQ(r["run_id"], "gone");
  EXPECT_EQ(r["summary"], research::NO_REPORT);
  EXPECT_EQ(r["findings"], Json::array());
  EXPECT_EQ(r["follow_ups"], Json::array());
  EXPECT_EQ(r["new"], Json::array());
  EXPECT_EQ(r["cost_usd"], nullptr);
  EXPECT_EQ(r["reason"], "schedule");
  EXPECT_NE(research_file(folder(lost) / "report.md").find("## Run of "), std::string::npos);
  EXPECT_EQ(item(going)["running"]["run_id"], "live");
  // A closed record is passed by; the live one closes once its run is done, with the cost its log holds.
  svc_.live["live"].done = true;
  // Once done, the run closes with the cost_usd read from its log's meta. A third collect finds no
  // open marker and answers an empty array.
  svc_.live["live"].log->meta = Json{{"cost_usd", 0.25}};
  EXPECT_EQ(research::collect(ctx_, svc_), Json::array({going}));
  EXPECT_EQ(item(going)["runs"][0]["cost_usd"], 0.25);
  EXPECT_EQ(research::collect(ctx_, svc_), Json::array());
  // run_result finds a kept run by its id, whatever research keeps it.
  EXPECT_EQ(calls_("run_result", Json::array({"gone"})), r);
  EXPECT_EQ(calls_("run_result", Json::array({"nope"})), nullptr);
  EXPECT_NE(calls_.type_error("run_result", Json::array({5})).find("'run_id'"), std::string::npos);
}

TEST_F(Research, WithoutAResultTheTurnsLastTextIsTheSummary) {
  struct Case {
    const char* name;
    Json events;
    std::string summary;
  };
  const std::string long_text(2500, 'x');
  // Without a usable result, the summary is the text of the newest assistant_text or result event
  // that has non-empty text, cut to 2000 characters. Other event types are ignored, even when they
  // carry text, and NO_REPORT is used when no such text exists.
  const std::vector<Case> cases = {
      {"assistant text then another event",
       Json::array({Json{{"type", "assistant_text"}, {"text", long_text}}, Json{{"type", "files"}, {"text", "f"}}}),
       std::string(2000, 'x')},
      {"the newest result is empty",
       Json::array({Json{{"type", "assistant_text"}, {"text", "older"}}, Json{{"type", "result"}, {"text", ""}}}),
       "older"},
      {"no text at all", Json::array({Json{{"type", "run_started"}}}), research::NO_REPORT},
  };
  for (const auto& c : cases) {
    const std::string rid = marked(c.name);
    svc_.add(c.name, true, c.events);
    // Unparsable research.json counts as no result, so the summary comes from the events.
    put_research_file(folder(rid) / "research.json", "{not json");
    research::collect(ctx_, svc_);
    EXPECT_EQ(item(rid)["runs"][0]["summary"], c.summary) << c.name;
  }
}

TEST_F(Research, AResultIsKeptWithinItsBounds) {
  const std::string rid = marked("r");
  // Findings that are not objects with a non-empty string url are dropped: plain text, an empty
  // url, a missing url and a null url. Only then are the first 30 kept, so u0 to u29 survive, each
  // with its extra fields.
  Json findings = Json::array({"plain text", Json{{"url", ""}}, Json{{"title", "no url"}}, Json{{"url", nullptr}}});
  for (int i = 0; i < 40; ++i) findings.push_back(Json{{"url", "u" + std::to_string(i)}, {"extra", i}});
  Json follow = Json::array({42});
  for (int i = 1; i < 10; ++i) follow.push_back("f" + std::to_string(i));
  result(rid, Json{{"summary", std::string(5000, 's')}, {"findings", findings}, {"follow_ups", follow}});
  research::collect(ctx_, svc_);
  const Json r = item(rid)["runs"][0];
  // The summary is cut to 4000 characters. follow_ups keeps eight entries, with the number 42
  // turned into the string "42".
  EXPECT_EQ(r["summary"], std::string(4000, 's'));
  ASSERT_EQ(r["findings"].size(), 30u);
  EXPECT_EQ(r["findings"][0], (Json{{"url", "u0"}, {"extra", 0}}));
  EXPECT_EQ(r["findings"][29]["url"], "u29");
  EXPECT_EQ(r["follow_ups"], Json::array({"42", "f1", "f2", "f3", "f4", "f5", "f6", "f7"}));
  EXPECT_EQ(r["new"], Json::array());  // a first run marks nothing new
  EXPECT_TRUE(fs::exists(folder(rid) / "research.json"));  // left for the next start to remove

  // A valid result without a summary has an empty one; a result of another shape counts as none.
  const std::string quiet = marked("q");
  // A result object without a summary gives an empty one. A result that is a JSON array counts as
  // no result and gets NO_REPORT.
  result(quiet, Json{{"findings", Json::array()}});
  const std::string odd = marked("o");
  result(odd, Json::array({1}));
  research::collect(ctx_, svc_);
  EXPECT_EQ(item(quiet)["runs"][0]["summary"], "");
  EXPECT_EQ(item(odd)["runs"][0]["summary"], research::NO_REPORT);
}

TEST_F(Research, ALaterRunMarksOnlyTheSourcesTheRunBeforeLacked) {
  const std::string rid = marked("r1");
  auto finding = [](const std::string& url) { return Json{{"url", url}, {"title", url}}; };
  result(rid, Json{{"findings", Json::array({finding("A")})}});
  research::collect(ctx_, svc_);
  auto again = [&](const std::string& run_id, Json found) {
    Json it = item(rid);
    // A null reason in the marker is kept as null on the closed run.
    it["running"] = Json{{"run_id", run_id}, {"since", "x"}, {"reason", nullptr}};
    research::_save(ctx_, it);
    result(rid, Json{{"summary", run_id}, {"findings", std::move(found)}});
    research::collect(ctx_, svc_);
    return item(rid)["runs"].back();
  };
  // new lists the urls the run before lacked: r1 found A, so r2 finding A and B marks only B. The
  // report tags B with (new) but not A.
  EXPECT_EQ(again("r2", Json::array({finding("A"), finding("B")}))["new"], Json::array({"B"}));
  const std::string report = research_file(folder(rid) / "report.md");
  EXPECT_NE(report.find("- **B** (new) \u00b7"), std::string::npos) << report;
  EXPECT_NE(report.find("- **A** \u00b7"), std::string::npos);
  EXPECT_EQ(report.find("- **A** (new)"), std::string::npos);
  // Only the run before counts: A, missed by the third run, is new again in the fourth.
  EXPECT_EQ(again("r3", Json::array())["new"], Json::array());
  // r3 found nothing, so r4's A and C are both new even though r1 and r2 had found A.
  EXPECT_EQ(again("r4", Json::array({finding("A"), finding("C")}))["new"], Json::array({"A", "C"}));
  EXPECT_EQ(item(rid)["runs"].back()["reason"], nullptr);
}

TEST_F(Research, TheTwentyFirstRunDropsTheOldest) {
  Json runs = Json::array();
  for (int i = 1; i <= 20; ++i) {
    runs.push_back(Json{{"at", "T" + std::to_string(i)}, {"run_id", "k" + std::to_string(i)},
                        {"summary", "kept run " + std::to_string(i) + "."}, {"findings", Json::array()}});
  }
  // With 20 runs kept, closing k21 through the fallback drops the oldest, k1. Twenty runs remain,
  // from k2 to k21, and the rewritten report no longer holds run 1.
  const std::string rid = marked("k21", runs);
  research::collect(ctx_, svc_);
  const Json kept = item(rid)["runs"];
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept[0]["run_id"], "k2");
  EXPECT_EQ(kept[19]["run_id"], "k21");
  const std::string report = research_file(folder(rid) / "report.md");
  EXPECT_EQ(report.find("kept run 1."), std::string::npos);
  EXPECT_NE(report.find("kept run 2."), std::string::npos);
}

TEST_F(Research, AskPromptRendersTheQuestionForTheResearch) {
  const std::string rid = research::create(ctx_, "Tides")["id"];
  // ask_prompt answers a pair: the research_ask recipe rendered with the research's topic and the
  // question, then the research folder path.
  Json pair = calls_("ask_prompt", Json::array({rid, "What changed?"}));
  EXPECT_EQ(pair[0], core::recipes::render("research_ask", Json{{"topic", "Tides"}, {"question", "What changed?"}}));
  EXPECT_NE(pair[0].get<std::string>().find("What changed?"), std::string::npos);
  EXPECT_EQ(pair[1], folder(rid).string());
  // A well-formed id with no folder raises FileNotFoundError.
  EXPECT_THROW(calls_("ask_prompt", Json::array({"0000000000", "q"})), py::FileNotFoundError);
}

}  // namespace
