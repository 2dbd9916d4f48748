// The schedule store: one JSON file under an exclusive flock, written whole as python3 would write it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/manual_clock.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ta = core::assistant::timed_agents;
namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// 2026-03-08 06:00 UTC: 01:00 in New York, an hour before its clocks go forward.
constexpr int64_t kBeforeNewYorkSpring = 1772949600;

// A missing file reads as "<missing>", so a comparison shows it plainly instead of matching an
// empty file.
std::string slurp(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : std::string("<missing>");
}

// python3's json.dumps(json.load(f), indent=1, ensure_ascii=False) of a file, without a final newline.
std::string python_dump(const fs::path& p) {
  // python3 gets the path as argv[1], loads it, and writes it back with indent 1 and non-ASCII
  // left raw, without a newline; the store's own bytes must match this exactly.
  const std::string cmd = "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
                          "encoding=\"utf-8\")), indent=1, ensure_ascii=False))' '" +
                          p.string() + "'";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  // If the pipe cannot be opened the marker text is returned, so the comparison fails visibly.
  if (f == nullptr) return "<no python3>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Members are set up in declaration order: the temp home first, then the store path within it,
// then the variable naming that path, all before the context is built.
struct Store {
  TempDir home{"qov-timed"};
  fs::path file = home / "agents/store.json";
  ScopedEnv env{"QOV_TIMED_AGENTS", file.string().c_str()};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());

  Store() {
    // The context clock is pinned to kBeforeNewYorkSpring, so every test sees the same "now".
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kBeforeNewYorkSpring)); };
  }
};

// Reading makes the folder with mode 0700 and the lock file, but only a write makes the store
// file.
TEST(TimedAgentsStore, ListingAnEmptyStoreMakesTheFolderAndLockButNoStore) {
  Store s;
  EXPECT_EQ(ta::list_schedules(s.ctx), Json::array());
  EXPECT_TRUE(fs::exists(s.home / "agents/store.lock"));
  EXPECT_FALSE(fs::exists(s.file));
  struct stat st{};
  ASSERT_EQ(::stat((s.home / "agents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty store file lists as no schedules, and listing leaves it empty instead of rewriting
  // it.
  s.home.write("agents/store.json", "");
  EXPECT_EQ(ta::list_schedules(s.ctx), Json::array());
  EXPECT_EQ(slurp(s.file), "");
}

TEST(TimedAgentsStore, WritesWhatPythonWritesKeepsUnknownKeysAndOrder) {
  Store s;
  // A store already holding the switch and an unknown key: writes must keep both, in their places.
  s.home.write("agents/store.json", R"({"on": true, "zz_mine": {"b": 1, "a": [1.0, "é"]}})");
  // The task has leading and trailing spaces and Turkish letters, to test both trimming and
  // unescaped output.
  Json made = ta::create(s.ctx, {{"task", "  Şu siteyi kontrol et: ğüşıöç  "}, {"name", "Günlük çalışma"},
                                 {"when", {{"kind", "every"}, {"minutes", 30}}}});
  ta::create(s.ctx, {{"task", "second"}, {"budget_usd", nullptr}});
  const std::string bytes = slurp(s.file);
  // Byte equality with python's dump covers the indent of 1, raw non-ASCII characters, no final
  // newline and 1.0 staying 1.0.
  EXPECT_EQ(bytes, python_dump(s.file));
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_NE(bytes.find("Günlük çalışma"), std::string::npos);  // not escaped
  Json doc = Json::parse(bytes);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // Existing keys keep their places and "schedules", which was not there before, is appended after
  // them.
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "zz_mine", "schedules"}));
  EXPECT_EQ(doc["zz_mine"].dump(), R"({"b":1,"a":[1.0,"é"]})");
  ASSERT_EQ(doc["schedules"].size(), 2u);
  EXPECT_EQ(doc["schedules"][0]["id"], made["id"]);
  EXPECT_TRUE(doc["schedules"][1]["budget_usd"].is_null());

  struct stat st{};
  ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
  // The store file is written with mode 0600, and the temporary file used while writing is gone
  // afterwards.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(s.home / "agents/store.tmp"));

  // A holder that marks the box dirty without a change rewrites the same bytes; one that fails writes nothing.
  ta::_locked(s.ctx, [](ta::Box& b) { b.dirty = true; });
  // Marking dirty with nothing changed writes the same bytes.
  EXPECT_EQ(slurp(s.file), bytes);
  // The holder throws after changing the data and marking it dirty; the write is skipped and the
  // file keeps its earlier bytes.
  EXPECT_THROW(ta::_locked(s.ctx,
                           [](ta::Box& b) {
                             b.data["schedules"] = Json::array();
                             b.dirty = true;
                             throw py::RuntimeError("holder failed");
                           }),
               py::RuntimeError);
  EXPECT_EQ(slurp(s.file), bytes);
}

TEST(TimedAgentsStore, AStoreThatDoesNotParseIsKeptAsideBeforeAWriteReplacesIt) {
  Store s;
  // A store cut off in the middle of its JSON.
  s.home.write("agents/store.json", R"({"schedules": [{"id": "a")");
  // A store that does not parse lists as empty rather than failing.
  EXPECT_EQ(ta::list_schedules(s.ctx), Json::array());
  // The first write moves the broken file aside as store.json.bad- followed by a suffix, then
  // writes the new store.
  Json made = ta::create(s.ctx, {{"task", "check"}});
  Json doc = Json::parse(slurp(s.file));
  ASSERT_EQ(doc["schedules"].size(), 1u);
  EXPECT_EQ(doc["schedules"][0]["id"], made["id"]);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(s.home / "agents")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("store.json.bad-", 0) == 0) {
      ++kept;
      EXPECT_EQ(slurp(e.path()), R"({"schedules": [{"id": "a")");
    }
  }
  // Exactly one copy was kept aside, holding the broken bytes unchanged.
  EXPECT_EQ(kept, 1);

  // Valid JSON that is not an object is an error, and the file stays as it is.
  s.home.write("agents/store.json", "[1]");
  // Valid JSON that is not an object is refused with ValueError instead of being set aside and
  // replaced.
  EXPECT_THROW(ta::create(s.ctx, {{"task", "check"}}), py::ValueError);
  EXPECT_EQ(slurp(s.file), "[1]");
}

TEST(TimedAgentsStore, WhereTheStoreLives) {
  TempDir home{"qov-timed"};
  const auto ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  {
    // An empty variable means the default store under the home's data folder, with its lock beside
    // it as timed_agents.lock.
    ScopedEnv env("QOV_TIMED_AGENTS", "");
    EXPECT_EQ(ta::STORE(ctx), home / "data/timed_agents.json");
    ta::list_schedules(ctx);
    EXPECT_TRUE(fs::exists(home / "data/timed_agents.lock"));
  }
  {
    // A store path with no extension gets its lock at the same path plus ".lock".
    ScopedEnv env("QOV_TIMED_AGENTS", (home / "plain/store").c_str());
    ta::create(ctx, {{"task", "x"}});
    EXPECT_TRUE(fs::exists(home / "plain/store"));
    EXPECT_TRUE(fs::exists(home / "plain/store.lock"));
  }
  // A store path named like a lock or temporary file is refused with ValueError, before any folder
  // is made for it.
  for (const char* bad : {"a/timed.lock", "a/timed.tmp"}) {
    ScopedEnv env("QOV_TIMED_AGENTS", (home / bad).c_str());
    EXPECT_THROW(ta::list_schedules(ctx), py::ValueError) << bad;
    EXPECT_FALSE(fs::exists(home / "a"));
  }
}

TEST(TimedAgentsStore, ALockHeldFromAShellHoldsACreateBack) {
  Store s;
  ta::list_schedules(s.ctx);  // makes the folder and the lock file
  const fs::path ready = s.home / "held", go = s.home / "go";
  // In the background, the shell takes the lock through flock, touches the "held" file, then loops
  // until "go" exists, holding the lock the whole time.
  const std::string cmd = "flock '" + (s.home / "agents/store.lock").string() + "' sh -c 'touch \"" +
                          ready.string() + "\"; while [ ! -e \"" + go.string() + "\" ]; do sleep 0.05; done' &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Release makes "go" at scope exit, so the background shell ends and lets go of the lock even
  // when an assertion ends the test early.
  struct Release {
    fs::path go;
    ~Release() { std::ofstream(go) << "x"; }
  } release{go};
  // Waits until the shell really holds the lock before starting the create.
  ASSERT_TRUE(qov::testing::eventually([&] { return fs::exists(ready); }));
  auto created = std::async(std::launch::async, [&] { return ta::create(s.ctx, {{"task", "held back"}}); });
  // While the shell holds the lock the create stays blocked for the 300 ms and writes no store.
  EXPECT_EQ(created.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(s.file));
  // Making "go" ends the shell, which frees the lock so the create can go on.
  std::ofstream(go) << "x";
  ASSERT_EQ(created.wait_for(std::chrono::seconds(25)), std::future_status::ready);
  EXPECT_EQ(created.get()["task"], "held back");
  EXPECT_EQ(ta::list_schedules(s.ctx).size(), 1u);
}

// Four threads of 25 creates each: all 100 must survive the read-change-write cycles racing each
// other.
TEST(TimedAgentsStore, ThreadsCreatingAtOnceLoseNothing) {
  Store s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) ta::create(s.ctx, {{"task", "t"}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ta::list_schedules(s.ctx).size(), 100u);
}

TEST(TimedAgentsStore, TwoProcessesCreatingAtOnceLoseNothing) {
  Store s;
  // A second process, not a thread, works the same store, so only the file lock can keep the two
  // apart.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      for (int i = 0; i < 200; ++i) ta::create(s.ctx, {{"task", "child"}});
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  for (int i = 0; i < 200; ++i) ta::create(s.ctx, {{"task", "parent"}});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Json all = ta::list_schedules(s.ctx);
  EXPECT_EQ(all.size(), 400u);
  std::set<std::string> ids;
  for (const Json& x : all) ids.insert(x["id"].get<std::string>());
  // 400 distinct ids: no create overwrote another's schedule and no id was given out twice.
  EXPECT_EQ(ids.size(), 400u);
}

TEST(TimedAgentsStore, PublicFormAddsWordsAndSecondsToGo) {
  std::optional<ScopedEnv> tz;
  // The zone must be set and tzset called before local times are read; both are undone at the end.
  tz.emplace("TZ", "America/New_York");
  ::tzset();
  Store s;
  // Now is 01:00 local; readings are naive, so 03:00 on the day the clocks go forward is two hours away.
  struct Case {
    Json next;
    Json expected;
  };
  // Seconds to go are cut toward zero: 01:01:30.7 is 90.7 s away and gives 90, 00:57:59.7 is 120.3
  // s past and gives -120, and a null or empty next_run gives null.
  for (const Case& c : {Case{"2026-03-08T03:00:00", 7200}, Case{"2026-03-08T01:01:30.7", 90},
                        Case{"2026-03-08T00:57:59.7", -120}, Case{nullptr, nullptr}, Case{"", nullptr}}) {
    Json p = ta::_public(s.ctx, {{"id", "x"}, {"next_run", c.next}});
    EXPECT_EQ(p["next_in_s"], c.expected) << c.next;
    // A schedule with no "when" is worded as the every-day-at-09:00 default.
    EXPECT_EQ(p["when_text"], "Every day at 09:00");
    EXPECT_EQ(p["id"], "x");
  }
  // A schedule that is not an object is a type error, and a next_run that does not parse as a time
  // is a value error.
  EXPECT_THROW(ta::_public(s.ctx, Json::array()), py::TypeError);
  EXPECT_THROW(ta::_public(s.ctx, {{"next_run", "soon"}}), py::ValueError);
  tz.reset();
  ::tzset();
}

TEST(TimedAgentsStore, EveryFunctionIsReachableByName) {
  TempDir home{"qov-timed"};
  ScopedEnv env("QOV_TIMED_AGENTS", (home / "s.json").c_str());
  qov::testing::ModuleCalls call(ta::module(), home.path());
  // 90 minutes are worded as hours and minutes.
  EXPECT_EQ(call("describe", {{"when", {{"kind", "every"}, {"minutes", 90}}}}), "Every 1 h 30 min");
  // Times are written with six fractional digits, so .5 seconds becomes .500000.
  EXPECT_EQ(call("next_run", {{"when", {{"kind", "every"}, {"minutes", 3}}}, {"after", "2026-01-01T10:00:37.5"}}),
            "2026-01-01T10:05:37.500000");
  // _kind returns a short title, which here stops before the task's comma, and the kind "code".
  EXPECT_EQ(call("_kind", {{"task", "Summarize the week: users, sessions."}}),
            (Json{"Summarize the week: users", "code"}));
  EXPECT_EQ(call("_short_name", {{"task", "Check my site every hour"}}), "Site check");
  // _fold lowers the case and drops the marks from letters: "Çarşamba YARIN" becomes "carsamba
  // yarin".
  EXPECT_EQ(call("_fold", {{"s", "Çarşamba YARIN"}}), "carsamba yarin");
  Json made = call("create", {{"spec", {{"task", "x"}}}});
  EXPECT_EQ(call("update", {{"sid", made["id"]}, {"patch", {{"name", "y"}}}})["name"], "y");
  EXPECT_EQ(call("_note_run", {{"sid", made["id"]}, {"entry", {{"run_id", "r"}}}}), nullptr);
  EXPECT_EQ(call("_save_state", {{"sid", made["id"]}, {"state", {{"k", 1}}}}), nullptr);
  EXPECT_EQ(call("_read", Json::array())[0]["state"], (Json{{"k", 1}}));
  EXPECT_EQ(call("list_schedules", Json::array()).size(), 1u);
  // Deleting an id that is already gone returns false instead of throwing.
  EXPECT_EQ(call("delete", {{"sid", made["id"]}}), true);
  EXPECT_EQ(call("delete", {{"sid", made["id"]}}), false);
  // The constants are reachable by name too: seven days, a field list that ends with "notify", and
  // a tick of 15.
  EXPECT_EQ(call("DAYS", Json::array()).size(), 7u);
  EXPECT_EQ(call("FIELDS", Json::array()).back(), "notify");
  EXPECT_EQ(call("TICK", Json::array()), 15);
}

}  // namespace
