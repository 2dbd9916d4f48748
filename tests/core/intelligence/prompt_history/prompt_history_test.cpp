#include "core/intelligence/prompt_history/prompt_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::intelligence::prompt_history {
namespace {

using Strings = std::vector<std::string>;

class PromptHistoryTest : public ::testing::Test {
 protected:
  PromptHistoryTest() : db_(sdk::Database::open(dir_.path() / "qov.db")) {}

  PromptHistory history(VectorStore vectors = VectorStore::local()) const {
    auto db = db_;
    return PromptHistory([db] { return db; }, std::move(vectors));
  }
  int64_t record(int64_t agent, int64_t project, const std::string& text = "You are a helpful agent.",
                 const std::string& source = "manual", const std::string& role = "ios_developer") const {
    auto v = history().record_version(agent, role, project, text, source);
    EXPECT_TRUE(v.has_value());
    return v.value_or(-1);
  }
  Json row(int64_t agent, int64_t project, int64_t version) const {
    return db_->query_one("SELECT * FROM prompt_versions WHERE agent_id = ? AND project_id = ? AND version = ?",
                          {agent, project, version});
  }
  std::string id_of(int64_t agent, int64_t project, int64_t version) const {
    return row(agent, project, version).at("id").get<std::string>();
  }
  // Sets the counters of one version directly.
  void set_score(int64_t agent, int64_t project, int64_t version, double avg, int64_t tasks) const {
    db_->exec(
        "UPDATE prompt_versions SET reward_avg = ?, task_count = ? WHERE agent_id = ? AND project_id = ? AND "
        "version = ?",
        {avg, tasks, agent, project, version});
  }

  qov::testing::TempDir dir_{"qov-prompts"};
  std::shared_ptr<sdk::Database> db_;
};

TEST_F(PromptHistoryTest, WithoutAFactoryEveryOperationIsEmptyAndQuiet) {
  qov::log::Capture capture;
  PromptHistory none;
  EXPECT_EQ(none.record_version(1, "r", 1, "text"), std::nullopt);
  EXPECT_EQ(none.get_history(1, 1), Json::array());
  EXPECT_EQ(none.compare_versions("a", "b"), Json::object());
  EXPECT_EQ(none.get_best_version(1, 1), nullptr);
  none.update_reward(1, 1, 1.0);
  EXPECT_EQ(none.check_regression(1, 1), nullptr);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PromptHistoryTest, VersionsAreNumberedPerAgentAndProject) {
  qov::log::Capture capture;
  EXPECT_EQ(record(1, 10), 1);
  EXPECT_EQ(record(1, 10, "second", "architect"), 2);
  EXPECT_EQ(record(1, 11), 1);                                  // another project
  EXPECT_EQ(record(2, 10), 1);                                  // another agent
  EXPECT_EQ(record(1, 10, "third", "manual", "architect"), 3);  // another role, same numbering
  EXPECT_EQ(
      capture.lines()[1],
      "INFO qov.intelligence.prompt_history: Prompt version recorded: agent=1, project=10, v2 (source=architect)");

  Json first = row(1, 10, 1);
  EXPECT_EQ(first["source"], "manual");
  EXPECT_EQ(first["agent_role"], "ios_developer");
  EXPECT_EQ(first["task_count"], 0);
  EXPECT_EQ(first["reward_avg"], 0.0);
  EXPECT_TRUE(first["created_at"].is_number_float());
  EXPECT_TRUE(py::re::fullmatch("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                                first["id"].get<std::string>())
                  .has_value())
      << first["id"];
  EXPECT_TRUE(first["embedding"].is_binary());
}

TEST_F(PromptHistoryTest, EmbeddingUsesTheFirst2000CharactersAndItsFailureIsSilent) {
  std::string text;
  for (int i = 0; i < 2500; ++i) text += (i < 2000 ? "\u00e9" : "z");
  std::string embedded;
  VectorStore spy = VectorStore::local();
  spy.embed_text = [&embedded](const std::string& t) {
    embedded = t;
    return local_embed_text(t);
  };
  ASSERT_EQ(history(spy).record_version(1, "r", 1, text), 1);
  EXPECT_EQ(embedded, py::cut(text, 2000));
  EXPECT_EQ(row(1, 1, 1)["prompt_text"], text);

  VectorStore broken = VectorStore::local();
  broken.embed_text = [](const std::string&) -> std::vector<double> { throw py::RuntimeError("no vector store"); };
  qov::log::Capture capture;
  EXPECT_EQ(history(broken).record_version(1, "r", 1, "again"), 2);
  EXPECT_EQ(capture.lines(), Strings{"INFO qov.intelligence.prompt_history: Prompt version recorded: agent=1, "
                                     "project=1, v2 (source=manual)"});
  EXPECT_TRUE(row(1, 1, 2)["embedding"].is_null());
  // A version without an embedding compares with similarity 0.0.
  Json cmp = history().compare_versions(id_of(1, 1, 1), id_of(1, 1, 2));
  EXPECT_EQ(cmp["similarity"], 0.0);
}

TEST_F(PromptHistoryTest, HistoryIsNewestFirstWithPreviews) {
  const std::string exact(200, 'a');
  const std::string longer = std::string(200, 'b') + "\u00fc";
  record(1, 1, "v1");
  record(1, 1, "v2");
  record(1, 1, "v3");
  record(1, 1, exact);
  record(1, 1, longer);
  Json all = history().get_history(1, 1);
  ASSERT_EQ(all.size(), 5u);
  Strings keys;
  for (const auto& [k, _] : all[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"id", "version", "source", "reward_avg", "task_count", "prompt_preview", "created_at"}));
  EXPECT_EQ(all[0]["prompt_preview"], std::string(200, 'b') + "...");
  EXPECT_EQ(all[1]["prompt_preview"], exact);
  EXPECT_EQ(all[4]["prompt_preview"], "v1");
  Json two = history().get_history(1, 1, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["version"], 5);
  EXPECT_EQ(two[1]["version"], 4);
  EXPECT_EQ(history().get_history(9, 9), Json::array());
}

TEST_F(PromptHistoryTest, CompareVersions) {
  record(1, 1, "Build the iOS paywall with StoreKit and RevenueCat.");
  record(1, 1, "Build the iOS paywall with StoreKit and RevenueCat.");
  record(2, 5, "Write SQL migrations for the analytics tables.");
  const std::string a = id_of(1, 1, 1), b = id_of(1, 1, 2), c = id_of(2, 5, 1);

  EXPECT_EQ(history().compare_versions(a, "no-such-id"), (Json{{"error", "Version not found"}}));
  EXPECT_EQ(history().compare_versions("no-such-id", a), (Json{{"error", "Version not found"}}));

  Json same = history().compare_versions(a, b);
  EXPECT_EQ(same, (Json{{"version_a", 1},
                        {"version_b", 2},
                        {"similarity", 1.0},
                        {"reward_a", 0.0},
                        {"reward_b", 0.0},
                        {"tasks_a", 0},
                        {"tasks_b", 0},
                        {"better", "equal"}}));

  set_score(2, 5, 1, 0.9, 4);
  Json across = history().compare_versions(a, c);  // versions of different pairs may be compared
  EXPECT_LT(across["similarity"].get<double>(), 0.5);
  EXPECT_EQ(across["better"], "b");
  EXPECT_EQ(across["tasks_b"], 4);
  EXPECT_EQ(history().compare_versions(c, a)["better"], "a");
  // Rounded to four places.
  double s = across["similarity"].get<double>();
  EXPECT_EQ(s, std::round(s * 10000) / 10000);
}

TEST_F(PromptHistoryTest, BestVersionNeedsEnoughTasks) {
  record(1, 1, "two tasks");
  record(1, 1, "three tasks");
  record(1, 1, "seven tasks");
  set_score(1, 1, 1, 0.99, 2);
  set_score(1, 1, 2, 0.70, 3);
  set_score(1, 1, 3, 0.60, 7);
  Json best = history().get_best_version(1, 1);
  ASSERT_TRUE(best.is_object());
  Strings keys;
  for (const auto& [k, _] : best.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"id", "version", "reward_avg", "task_count", "prompt_text", "source", "created_at"}));
  EXPECT_EQ(best["version"], 2);
  EXPECT_EQ(best["prompt_text"], "three tasks");
  EXPECT_EQ(history().get_best_version(1, 1, 5)["version"], 3);
  EXPECT_EQ(history().get_best_version(1, 1, 8), nullptr);
  EXPECT_EQ(history().get_best_version(4, 4), nullptr);
}

TEST_F(PromptHistoryTest, RewardsGoToTheNewestVersionAsARunningAverage) {
  history().update_reward(1, 1, 1.0);  // nothing recorded: nothing happens
  EXPECT_EQ(db_->query_one("SELECT COUNT(*) AS n FROM prompt_versions")["n"], 0);

  record(1, 1, "first");
  history().update_reward(1, 1, 1.0);
  EXPECT_EQ(row(1, 1, 1)["reward_avg"], 1.0);
  EXPECT_EQ(row(1, 1, 1)["task_count"], 1);
  history().update_reward(1, 1, 0.0);
  EXPECT_EQ(row(1, 1, 1)["reward_avg"], 0.5);
  EXPECT_EQ(row(1, 1, 1)["task_count"], 2);

  record(1, 1, "second");
  history().update_reward(1, 1, 0.25);
  EXPECT_EQ(row(1, 1, 1)["task_count"], 2);  // the older version stops collecting
  EXPECT_EQ(row(1, 1, 2)["reward_avg"], 0.25);
}

TEST_F(PromptHistoryTest, CheckRegression) {
  struct Case {
    const char* name;
    double previous, current;
    int64_t tasks_previous, tasks_current;
    int64_t min_tasks;
    double threshold;
    bool regression;
  };
  const std::vector<Case> cases = {
      {"clear drop", 0.80, 0.60, 5, 5, 5, 0.15, true},
      {"difference equal to the threshold", 0.75, 0.5, 5, 5, 5, 0.25, false},
      {"too few tasks on the current version", 0.80, 0.10, 5, 4, 5, 0.15, false},
      {"too few tasks on the previous version", 0.80, 0.10, 4, 5, 5, 0.15, false},
      {"lower min_tasks", 0.80, 0.10, 4, 4, 4, 0.15, true},
      {"an improvement", 0.50, 0.90, 9, 9, 5, 0.15, false},
  };
  int64_t project = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++project;
    record(7, project, "older");
    record(7, project, "newer");
    set_score(7, project, 1, c.previous, c.tasks_previous);
    set_score(7, project, 2, c.current, c.tasks_current);
    Json result = history().check_regression(7, project, c.min_tasks, c.threshold);
    EXPECT_EQ(result.is_object(), c.regression) << result;
  }

  // One version: nothing to compare.
  record(7, 1, "only");
  set_score(7, 1, 1, 0.9, 9);
  EXPECT_EQ(history().check_regression(7, 1), nullptr);

  // The record, and its warning.
  record(7, 2, "older");
  record(7, 2, "newer");
  set_score(7, 2, 1, 0.80, 5);
  set_score(7, 2, 2, 0.60, 5);
  qov::log::Capture capture;
  Json result = history().check_regression(7, 2);
  EXPECT_EQ(result, (Json{{"agent_id", 7},
                          {"current_version", 2},
                          {"current_reward", 0.6},
                          {"previous_version", 1},
                          {"previous_reward", 0.8},
                          {"regression", 0.2},
                          {"recommendation", "rollback"},
                          {"best_prompt_id", id_of(7, 2, 1)}}));
  EXPECT_EQ(capture.lines(), Strings{"WARNING qov.intelligence.prompt_history: Prompt regression detected: agent=7 v2 "
                                     "(0.60) < v1 (0.80)"});
}

TEST_F(PromptHistoryTest, FailuresAreLoggedAndGiveEmptyValues) {
  PromptHistory failing([]() -> std::shared_ptr<sdk::Database> { throw py::RuntimeError("database is down"); });
  qov::log::Capture capture;
  EXPECT_EQ(failing.record_version(1, "r", 1, "x"), std::nullopt);
  EXPECT_EQ(failing.get_history(1, 1), Json::array());
  EXPECT_EQ(failing.compare_versions("a", "b"), (Json{{"error", "database is down"}}));
  EXPECT_EQ(failing.get_best_version(1, 1), nullptr);
  failing.update_reward(1, 1, 1.0);
  EXPECT_EQ(failing.check_regression(1, 1), nullptr);
  const std::string p = "qov.intelligence.prompt_history: ";
  EXPECT_EQ(capture.lines(), (Strings{"WARNING " + p + "record_version failed: database is down",
                                      "WARNING " + p + "get_history failed: database is down",
                                      "WARNING " + p + "compare_versions failed: database is down",
                                      "WARNING " + p + "get_best_version failed: database is down",
                                      "DEBUG " + p + "update_reward failed: database is down",
                                      "DEBUG " + p + "check_regression failed: database is down"}));

  // A failing comparison fails the whole operation.
  record(1, 1, "a");
  record(1, 1, "b");
  VectorStore bad = VectorStore::local();
  bad.cosine_similarity = [](const std::vector<double>&, const std::vector<double>&) -> double {
    throw py::ValueError("shapes differ");
  };
  EXPECT_EQ(history(bad).compare_versions(id_of(1, 1, 1), id_of(1, 1, 2)), (Json{{"error", "shapes differ"}}));
}

TEST_F(PromptHistoryTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 2;
  constexpr int kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PromptHistory h = history();
      for (int i = 0; i < kEach; ++i) {
        if (!h.record_version(3, "r", 3, "text " + std::to_string(t) + "/" + std::to_string(i))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Json versions = db_->query("SELECT version FROM prompt_versions WHERE agent_id = 3 ORDER BY version");
  ASSERT_EQ(versions.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(versions[i]["version"], static_cast<int64_t>(i + 1));

  // Rewards from two threads at once all reach the newest version: 30 rewards of 1.0 and 30 of 0.0.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PromptHistory h = history();
      for (int i = 0; i < 30; ++i) h.update_reward(3, 3, t == 0 ? 1.0 : 0.0);
    });
  }
  for (auto& th : threads) th.join();
  Json newest = row(3, 3, kThreads * kEach);
  EXPECT_EQ(newest["task_count"], 60);
  EXPECT_NEAR(newest["reward_avg"].get<double>(), 0.5, 1e-9);
}

TEST_F(PromptHistoryTest, VersionsAndRewardsRecordedAtOnceAreAllKept) {
  // One thread records versions while another reports rewards: every reward lands on some version (the newest at
  // its time), so the credited tasks and their total add up, and the numbers stay consecutive.
  record(5, 5, "v1");
  constexpr int kVersions = 30;
  constexpr int kRewards = 60;
  std::thread writer([&] {
    PromptHistory h = history();
    for (int i = 0; i < kVersions; ++i) h.record_version(5, "r", 5, "text " + std::to_string(i));
  });
  std::thread scorer([&] {
    PromptHistory h = history();
    for (int i = 0; i < kRewards; ++i) h.update_reward(5, 5, (i % 4) * 0.25);  // 0, .25, .5, .75: total 22.5
  });
  writer.join();
  scorer.join();
  Json rows =
      db_->query("SELECT version, task_count, reward_avg FROM prompt_versions WHERE agent_id = 5 ORDER BY version");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kVersions + 1));
  int64_t tasks = 0;
  double total = 0.0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["version"], static_cast<int64_t>(i + 1));
    tasks += rows[i]["task_count"].get<int64_t>();
    total += rows[i]["reward_avg"].get<double>() * rows[i]["task_count"].get<double>();
  }
  EXPECT_EQ(tasks, kRewards);
  EXPECT_NEAR(total, 22.5, 1e-9);
}

TEST(PromptHistoryModule, CallsThroughTheRegistry) {
  qov::testing::TempDir home("qov-prompt-home");
  const qov::testing::ModuleCalls call(module(), home.path());
  EXPECT_NE(call.type_error("record_version", Json::array({1, "r", 1, "text"})), "no TypeError");
  EXPECT_NE(call.type_error("record_version",
                            {{"agent_id", "one"}, {"agent_role", "r"}, {"project_id", 1}, {"prompt_text", "x"}}),
            "no TypeError");
  EXPECT_NE(call.type_error("update_reward", Json::array({1, 1, "high"})), "no TypeError");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("record_version",
                   {{"agent_id", 4}, {"agent_role", "r"}, {"project_id", 2}, {"prompt_text", "p" + std::to_string(i)}}),
              i + 1);
  }
  Json hist = call("get_history", Json::array({4, 2}));
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0]["source"], "manual");
  for (int i = 0; i < 5; ++i) call("update_reward", Json::array({4, 2, 0.2}));
  EXPECT_EQ(call("check_regression", Json::array({4, 2})), nullptr);  // the previous version has no tasks
  EXPECT_EQ(call("get_best_version", {{"agent_id", 4}, {"project_id", 2}, {"min_tasks", 5}})["version"], 2);
  Json cmp = call("compare_versions", Json::array({hist[1]["id"], hist[0]["id"]}));
  EXPECT_EQ(cmp["better"], "b");
  EXPECT_NEAR(cmp["reward_b"].get<double>(), 0.2, 1e-12);
}

}  // namespace
}  // namespace core::intelligence::prompt_history
