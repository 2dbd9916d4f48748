// Saving, syncing and deleting agents against the fake voice service, and writers that run at the same time.
#include <atomic>
#include <thread>

#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesSaving = qov::testing::VoiceFixture;

// A minimal valid agent, with any key of extra added or overriding.
Json draft(Json extra = Json::object()) {
  Json a = {{"persona", "Orrin"}, {"company", "Lumen Dental"}, {"facts", "Open daily."}};
  a.update(extra);
  return a;
}

// Log lines of "qov.sales" while it lives.
class SalesLog {
 public:
  SalesLog() {
    // Replaces the global sink and keeps the old one to put back on destruction. Messages of other
    // loggers are dropped, not forwarded, and the mutex guards lines written from other threads.
    previous_ = qov::log::set_sink([this](qov::log::Level, const std::string& name, const std::string& message) {
      std::lock_guard lock(mu_);
      if (name == "qov.sales") lines_.push_back(message);
    });
  }
  ~SalesLog() { qov::log::set_sink(previous_); }
  // Returns a copy taken under the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  qov::log::Sink previous_;
};

TEST_F(SalesSaving, PersonaAndCompanyAreRequiredBeforeAnythingHappens) {
  struct Case {
    Json data;
    std::string message;
  };
  // A blank, whitespace-only or null persona all fail the same way, and persona is checked before
  // company.
  const std::vector<Case> cases = {
      {Json::object(), "The agent needs a persona."},
      {{{"persona", "   "}, {"company", "C"}}, "The agent needs a persona."},
      {{{"persona", nullptr}, {"company", "C"}}, "The agent needs a persona."},
      {{{"persona", "P"}, {"company", "\t"}}, "The agent needs a company."},
  };
  for (const auto& c : cases) {
    try {
      save_agent(ctx, c.data, true);
      ADD_FAILURE() << "saved " << c.data.dump();
    } catch (const py::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A non-object is a type error, and none of these saves creates the data directory or reaches
  // the service.
  EXPECT_THROW(save_agent(ctx, Json::array(), true), py::TypeError);
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_TRUE(voice.agent_requests().empty());
}

TEST_F(SalesSaving, FirstSaveCreatesThenTheNextPatches) {
  // An existing agent, so the new one must be appended after it.
  put_file("agents.json", R"([{"id": "aaaaaaaaaa", "name": "older", "persona": "A", "company": "B"}])");
  // A client-sent el_agent_id, synced, id and unknown keys are ignored, and a null facts is stored
  // as empty.
  const Json a = save_agent(ctx, draft({{"el_agent_id", "forged"}, {"synced", "never"}, {"facts", nullptr},
                                        {"id", "doesnotexist"}, {"extra", 1}}),
                            true);
  ASSERT_TRUE(a.is_object());
  EXPECT_TRUE(py::re::compile("[0-9a-f]{10}").fullmatch(a["id"].get<std::string>()));
  EXPECT_NE(a["id"], "doesnotexist");
  EXPECT_EQ(a["created"], "2026-12-17T05:00:00+00:00");
  EXPECT_EQ(a["updated"], a["created"]);
  EXPECT_EQ(a["cold_stopped"], nullptr);
  EXPECT_EQ(a["name"], "Lumen Dental");  // no name: the company's
  EXPECT_EQ(a["facts"], "");
  EXPECT_EQ(a["el_agent_id"], "agent_1");
  EXPECT_EQ(a["synced"], "2026-12-17T05:00:00+00:00");
  EXPECT_FALSE(a.contains("extra"));
  EXPECT_EQ(agents(ctx).size(), 2u);
  EXPECT_EQ(agents(ctx)[1]["id"], a["id"]);  // appended after the older agent
  // The fake holds exactly the body agent_body builds from the stored record.
  EXPECT_EQ(voice.agents()["agent_1"], agent_body(get_agent(ctx, a["id"])));

  // A minute later, so updated and synced move while created stays.
  now += 60;
  // An explicit empty name is kept, not replaced by the company.
  const Json b = save_agent(ctx, {{"id", a["id"]}, {"persona", "Orrin"}, {"company", "Lumen Dental"}, {"name", ""}}, true);
  EXPECT_EQ(b["name"], "");
  EXPECT_EQ(b["created"], a["created"]);
  EXPECT_EQ(b["updated"], "2026-12-17T05:01:00+00:00");
  EXPECT_EQ(b["synced"], "2026-12-17T05:01:00+00:00");
  EXPECT_EQ(b["el_agent_id"], "agent_1");
  const auto sent = voice.agent_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // The second sync patches the agent the first one created instead of creating another.
  EXPECT_EQ(sent[1]["method"], "PATCH");
  EXPECT_EQ(sent[1]["path"], "/v1/convai/agents/agent_1");
  EXPECT_EQ(voice.agents().size(), 1u);

  // A save that leaves the name out keeps the stored one.
  const Json c = save_agent(ctx, {{"id", a["id"]}, {"persona", "Orrin"}, {"company", "Lumen"}}, false);
  EXPECT_EQ(c["name"], "");
  EXPECT_EQ(c["synced"], b["synced"]);
  EXPECT_EQ(voice.agent_requests().size(), 2u);  // sync false: nothing sent
}

TEST_F(SalesSaving, AFailedSyncKeepsTheSavedFieldsAndIsRetriedAsACreate) {
  voice.fail("POST", 422, R"({"detail": "bad voice"})");
  try {
    save_agent(ctx, draft({{"voice_id", "nope"}}), true);
    FAIL() << "no error";
  } catch (const py::RuntimeError& e) {
    // The service's status and body become the error text.
    EXPECT_STREQ(e.what(), R"(ElevenLabs said 422: {"detail": "bad voice"})");
  }
  // The fields are saved before the sync fails, with no service id or sync time recorded.
  Json stored = agents(ctx)[0];
  EXPECT_EQ(stored["voice_id"], "nope");
  EXPECT_FALSE(stored.contains("el_agent_id"));
  EXPECT_FALSE(stored.contains("synced"));
  // Without a service id, the retry is a create again.
  const Json synced = sync_agent(ctx, stored["id"]);
  EXPECT_EQ(synced["el_agent_id"], "agent_1");

  // An update the service refuses is not turned into a create.
  voice.fail("PATCH", 404, R"({"detail": "agent_not_found"})");
  // A PATCH 404 raises rather than falling back to a create, and the stored service id stays.
  EXPECT_THROW(sync_agent(ctx, stored["id"]), py::RuntimeError);
  EXPECT_EQ(get_agent(ctx, stored["id"])["el_agent_id"], "agent_1");
  EXPECT_THROW(sync_agent(ctx, "nosuchagent"), py::KeyError);
}

TEST_F(SalesSaving, AnAgentIdOfTheServiceEntersAPathOnlyWhenItIsPlain) {
  // A service id that is not plain, here with dots and a slash, is refused before any request.
  put_file("agents.json", R"([{"id": "aaaaaaaaaa", "name": "n", "persona": "A", "company": "B", "el_agent_id": "../users"}])");
  EXPECT_THROW(sync_agent(ctx, "aaaaaaaaaa"), py::ValueError);
  EXPECT_TRUE(voice.agent_requests().empty());
  // Deleting still removes it locally without sending anything.
  EXPECT_TRUE(delete_agent(ctx, "aaaaaaaaaa"));
  EXPECT_TRUE(voice.agent_requests().empty());
  EXPECT_EQ(agents(ctx), Json::array());
}

TEST_F(SalesSaving, DeleteRemovesHereEvenWhenTheServiceRefuses) {
  SalesLog log;
  const Json a = save_agent(ctx, draft(), true);
  const Json b = save_agent(ctx, draft({{"persona", "Bea"}}), false);
  put_file("leads.json", R"([{"agent": ")" + a["id"].get<std::string>() + R"("}])");
  put_file("calls.json", R"([{"agent": ")" + a["id"].get<std::string>() + R"("}])");

  EXPECT_FALSE(delete_agent(ctx, "nosuchagent"));
  voice.fail("DELETE", 500, "down for maintenance");
  // A service failure on delete is logged and does not stop the local removal.
  EXPECT_TRUE(delete_agent(ctx, a["id"]));
  EXPECT_EQ(agents(ctx).size(), 1u);
  EXPECT_EQ(agents(ctx)[0]["id"], b["id"]);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"delete agent on ElevenLabs: ElevenLabs said 500: down for maintenance"});
  EXPECT_EQ(voice.agents().size(), 1u);  // the service kept it
  // Leads and calls naming the deleted agent are left as they are.
  EXPECT_NE(file("leads.json").find(a["id"].get<std::string>()), std::string::npos);
  EXPECT_NE(file("calls.json").find(a["id"].get<std::string>()), std::string::npos);

  // No el_agent_id: nothing is sent.
  const size_t before = voice.agent_requests().size();
  EXPECT_TRUE(delete_agent(ctx, b["id"]));
  EXPECT_EQ(voice.agent_requests().size(), before);
  EXPECT_EQ(agents(ctx), Json::array());
}

TEST_F(SalesSaving, ADeleteThatGetsNoAnswerLeavesTheStoreAlone) {
  const Json a = save_agent(ctx, draft(), true);
  // A server started and then stopped leaves a URL that refuses connections, so the delete raises
  // OSError and the agent stays stored.
  qov::testing::ScriptedServer gone;
  const std::string closed = gone.base_url();
  gone.stop();
  qov::testing::ScopedEnv base{"ELEVENLABS_BASE_URL", closed.c_str()};
  EXPECT_THROW(delete_agent(ctx, a["id"]), py::OSError);
  EXPECT_EQ(agents(ctx).size(), 1u);
}

TEST_F(SalesSaving, PutAgentReplacesOnlyAndNeverAdds) {
  const Json a = save_agent(ctx, draft(), false);
  const std::string before = file("agents.json");
  // An unknown id writes nothing; the file bytes are unchanged.
  _put_agent(ctx, {{"id", "notstored00"}, {"persona", "X"}});
  EXPECT_EQ(file("agents.json"), before);
  _put_agent(ctx, {{"id", a["id"]}, {"persona", "Whole"}});
  // A known id's record is replaced whole, dropping fields not given.
  EXPECT_EQ(agents(ctx), Json::array({{{"id", a["id"]}, {"persona", "Whole"}}}));
  EXPECT_THROW(_put_agent(ctx, {{"persona", "no id"}}), py::KeyError);
}

TEST_F(SalesSaving, WritersDuringASyncLoseNoUpdate) {
  const Json a = save_agent(ctx, draft(), false);
  const std::string aid = a["id"];
  // Holds the create at the fake until open_gate, so other writes happen while the sync is in
  // flight; wait_at_gate(1) returns once one request is held.
  voice.close_gate("POST");
  std::thread syncing([&] { sync_agent(ctx, aid); });
  ASSERT_TRUE(voice.wait_at_gate(1));

  // While the create request is under way: other agents are saved from several threads, and this agent's cold
  // calls are stopped (as the call results do) and its facts changed.
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Four threads save five new agents each, 20 in all.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        try {
          save_agent(ctx, draft({{"persona", "W" + std::to_string(t) + "-" + std::to_string(i)}}), false);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  Json changed = get_agent(ctx, aid);
  // This agent's cold_stopped and facts change while its sync waits.
  changed["cold_stopped"] = "2026-12-17T04:59:00+00:00";
  _put_agent(ctx, changed);
  save_agent(ctx, {{"id", aid}, {"persona", "Orrin"}, {"company", "Lumen Dental"}, {"facts", "New facts."}}, false);

  voice.open_gate();
  syncing.join();
  EXPECT_EQ(failures.load(), 0);
  const Json stored = get_agent(ctx, aid);
  // The sync adds the service id and sync time without undoing cold_stopped or facts, and none of
  // the 20 concurrent saves is lost: 20 + 1 = 21 agents.
  EXPECT_EQ(stored["el_agent_id"], "agent_1");
  // synced matches the starting clock because now never moved in this test.
  EXPECT_EQ(stored["synced"], "2026-12-17T05:00:00+00:00");
  EXPECT_EQ(stored["cold_stopped"], "2026-12-17T04:59:00+00:00");
  EXPECT_EQ(stored["facts"], "New facts.");
  EXPECT_EQ(agents(ctx).size(), 21u);

  // resume_cold clears cold_stopped both in its result and in the store; an unknown id is a
  // KeyError.
  EXPECT_EQ(resume_cold(ctx, aid)["cold_stopped"], nullptr);
  EXPECT_EQ(get_agent(ctx, aid)["cold_stopped"], nullptr);
  EXPECT_THROW(resume_cold(ctx, "nosuchagent"), py::KeyError);
}

TEST_F(SalesSaving, AnAgentDeletedDuringItsSyncStaysDeleted) {
  const Json a = save_agent(ctx, draft(), false);
  voice.close_gate("POST");
  Json synced;
  // The agent is deleted while its create is held at the gate.
  std::thread syncing([&] { synced = sync_agent(ctx, a["id"]); });
  ASSERT_TRUE(voice.wait_at_gate(1));
  EXPECT_TRUE(delete_agent(ctx, a["id"]));
  voice.open_gate();
  syncing.join();
  // The sync still returns the service id but does not write the deleted agent back.
  EXPECT_EQ(synced["el_agent_id"], "agent_1");
  EXPECT_EQ(agents(ctx), Json::array());
}

}  // namespace
