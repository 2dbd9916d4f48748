// What a proposed job still lacks, and the chat turn that proposes it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "core/assistant/watchers/watchers.h"
#include "core/owner_vault/owner_vault.h"
#include "host/modules.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/host_harness.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ta = core::assistant::timed_agents;
using qov::Json;

// Builds one row in the auditor's nine-field shape; only `id`, `state` and `optional` vary, so the
// tests can check which rows needs_for keeps and in what order.
Json need_row(const char* id, const char* state = "missing", bool optional = false) {
  return {{"id", id},     {"kind", "key"},       {"label", id},      {"why", "w"},      {"where", "qov://x"},
          {"where_label", "X"}, {"guide", "apiKeys"}, {"optional", optional}, {"state", state}};
}

// A home with the channels as a test sets them, a mailbox stand-in and an auditor that records what it was asked.
struct NeedsHome {
  qov::testing::TempDir home{"qov-needs"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  // Shared with the registered imap_settings lambda, so a mailbox a test assigns after
  // construction is what the next needs_for call reads.
  std::shared_ptr<Json> mailbox = std::make_shared<Json>(Json::object());
  // Each module name the auditor was asked about, in call order; tests use it to prove when the
  // auditor is skipped.
  std::shared_ptr<std::vector<std::string>> audited = std::make_shared<std::vector<std::string>>();
  // The auditor's answer, empty `missing` and `warnings` lists by default, so a job with a module
  // adds no rows unless a test fills them.
  std::shared_ptr<Json> verdict = std::make_shared<Json>(Json{{"missing", Json::array()}, {"warnings", Json::array()}});
  std::shared_ptr<bool> auditor_fails = std::make_shared<bool>(false);

  // The lambdas capture copies of the shared pointers rather than `this`, and a test changes their
  // behaviour by writing through `mailbox`, `verdict` or `auditor_fails` between calls.
  NeedsHome() {
    sdk::Registry::instance().add("core.assistant.watchers", "imap_settings",
                                  [box = mailbox](const sdk::Args&) { return *box; });
    ta::set_auditor([asked = audited, v = verdict, fails = auditor_fails](const sdk::ModuleContext&,
                                                                         const std::string& module,
                                                                         const core::assistant::readiness::HttpGet*) {
      asked->push_back(module);
      if (*fails) throw py::RuntimeError("the auditor is broken");
      return *v;
    });
  }
  ~NeedsHome() {
    ta::set_auditor({});
    sdk::Registry::instance().remove("core.assistant.watchers", "imap_settings");
  }
  // Writes `keys/notify_channels.json` under the home; an empty object means no channel reaches
  // the user, which is what brings back the Telegram row.
  void channels(const Json& settings) const {
    (void)qov::fs::make_dirs(home.path() / "keys", 0700);
    (void)qov::fs::write_file(home.path() / "keys/notify_channels.json", settings.dump(), 0600);
  }
  // Reduces needs_for's rows to their ids, so order and filtering can be compared as a plain list.
  std::vector<std::string> ids(const Json& spec) const {
    std::vector<std::string> out;
    for (const Json& n : ta::needs_for(ctx, spec)) out.push_back(n["id"]);
    return out;
  }
};

const Json kTelegram = {{"telegram", {{"bot_token", "1:abc"}, {"chat_id", "42"}}}};
const Json kEmail = {{"watch", {{"kind", "email"}}}, {"task", "tell me when mail from my bank arrives"}};

// With a full mailbox and a complete Telegram channel nothing is missing; clearing only the
// password is enough to bring back the mailbox row.
TEST(TimedAgentsNeeds, EmailWatcherReadsTheMailboxAndNeverTheAuditor) {
  NeedsHome h;
  *h.mailbox = {{"host", "imap.example.com"}, {"port", 993}, {"user", "me"}, {"password", "pw"}, {"ssl", true}};
  h.channels(kTelegram);
  EXPECT_EQ(ta::needs_for(h.ctx, kEmail), Json::array());

  (*h.mailbox)["password"] = "";
  h.channels(Json::object());
  Json spec = kEmail;
  // A module is set here, yet the audited list stays empty: an email watcher is judged by its
  // mailbox alone.
  spec["module"] = "web";
  const Json needs = ta::needs_for(h.ctx, spec);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0], Json({{"id", "account.mailbox"},
                            {"kind", "account"},
                            {"label", "A mailbox to watch"},
                            {"why", "The email watcher reads new mail with an app password (Gmail, Outlook, iCloud…)."},
                            {"where", "qov://module/agents"},
                            {"where_label", "Agents › Mailbox for the email watcher"},
                            {"guide", nullptr},
                            {"optional", false},
                            {"state", "missing"}}));
  EXPECT_EQ(needs[1]["id"], "channel.telegram");
  EXPECT_EQ(needs[1]["optional"], true);
  EXPECT_EQ(needs[1]["where_label"], "Agents › Where alerts reach you");
  EXPECT_TRUE(h.audited->empty());
}

// The verdict gives A (missing), B (optional but missing) and C (state "unknown"); the expected
// ids show that C is dropped and that the Telegram row comes last.
TEST(TimedAgentsNeeds, AgentJobListsTheModulesMissingNeedsInOrder) {
  NeedsHome h;
  *h.verdict = {{"status", "missing"},
                {"missing", {need_row("A")}},
                {"warnings", {need_row("B", "missing", true), need_row("C", "unknown")}}};
  // A null watch and an empty watch object both count as no watcher, so the auditor is asked for
  // "store" once per pass, twice in all.
  for (const Json& watch : {Json(nullptr), Json::object()}) {
    EXPECT_EQ(h.ids({{"watch", watch}, {"module", "store"}}),
              (std::vector<std::string>{"A", "B", "channel.telegram"}));
  }
  EXPECT_EQ(*h.audited, (std::vector<std::string>{"store", "store"}));

  // A watcher of another kind, or a job without a module: the auditor is not asked.
  h.audited->clear();
  // A site watcher skips the auditor even though a module is named, and an empty module string
  // skips it as well.
  EXPECT_EQ(h.ids({{"watch", {{"kind", "site"}}}, {"module", "store"}}),
            (std::vector<std::string>{"channel.telegram"}));
  EXPECT_EQ(h.ids({{"task", "x"}, {"module", ""}}), (std::vector<std::string>{"channel.telegram"}));
  EXPECT_TRUE(h.audited->empty());
}

// needs_for catches the auditor's exception, logs it at WARNING and still returns the channel row,
// so a broken audit costs only the module's rows.
TEST(TimedAgentsNeeds, AFailingAuditorIsLoggedAndLeavesTheTelegramRow) {
  NeedsHome h;
  *h.auditor_fails = true;
  qov::log::Capture log;
  EXPECT_EQ(h.ids({{"module", "store"}}), (std::vector<std::string>{"channel.telegram"}));
  EXPECT_TRUE(log.contains("WARNING qov.timed_agents: needs check failed: the auditor is broken"));
}

// A Telegram entry with a bot token but no chat id still leaves the row; one device, or a full
// Telegram entry, removes it.
TEST(TimedAgentsNeeds, TelegramRowOnlyWhenNothingReachesTheUser) {
  NeedsHome h;
  const Json spec = {{"watch", {{"kind", "site"}}}};
  h.channels({{"telegram", {{"bot_token", "1:abc"}}}});
  EXPECT_EQ(h.ids(spec), (std::vector<std::string>{"channel.telegram"}));
  h.channels({{"devices", {{{"id", "p1"}, {"name", "Phone"}, {"topic", "qov-p1"}}}}});
  EXPECT_EQ(h.ids(spec), std::vector<std::string>{});
  h.channels(kTelegram);
  EXPECT_EQ(h.ids(spec), std::vector<std::string>{});
}

// Only an object spec is accepted: null or an array through the module call, or a string `watch`,
// raises TypeError.
TEST(TimedAgentsNeeds, RefusesWhatIsNoSpec) {
  NeedsHome h;
  qov::testing::ModuleCalls call(ta::module(), h.home.path());
  EXPECT_NE(call.type_error("needs_for", Json::array({nullptr})), "no TypeError");
  EXPECT_NE(call.type_error("needs_for", Json::array({Json::array()})), "no TypeError");
  EXPECT_THROW(ta::needs_for(h.ctx, {{"watch", "email"}}), py::TypeError);
  // `_need` names the offending argument in its TypeError, here a number given as nid and, at 368,
  // a number given as guide.
  EXPECT_NE(call.type_error("_need", Json::array({1, "l", "w", "q://", "X"})).find("nid"), std::string::npos);
  EXPECT_NE(call.type_error("_need", Json{{"nid", "a"}, {"label", "l"}, {"why", "w"}, {"where", "q://"},
                                          {"where_label", "X"}, {"guide", 3}})
                .find("guide"),
            std::string::npos);
  // Positional order is nid, label, why, where, where_label, optional, kind, guide, so the 1
  // becomes `optional: true` and the state always starts as "missing".
  EXPECT_EQ(call("_need", Json::array({"a", "l", "w", "q://", "X", 1, "key", "apiKeys"})),
            Json({{"id", "a"}, {"kind", "key"}, {"label", "l"}, {"why", "w"}, {"where", "q://"}, {"where_label", "X"},
                  {"guide", "apiKeys"}, {"optional", true}, {"state", "missing"}}));
}

// The real auditor answers for real modules: every need it lists is a missing one, in the auditor's shape (its first
// nine fields; a package need carries its size after them).
TEST(TimedAgentsNeeds, RealAuditorAnswersInItsPublicShape) {
  qov::testing::TempDir home("qov-needs-real");
  auto ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  // With the key unset and an empty mailbox, the real auditor is expected to list something for
  // "web" but nothing for "code".
  qov::testing::ScopedEnv key("ANTHROPIC_API_KEY", nullptr);
  sdk::Registry::instance().add("core.assistant.watchers", "imap_settings", [](const sdk::Args&) { return Json::object(); });
  const Json none = ta::needs_for(ctx, {{"module", "code"}});
  const Json needs = ta::needs_for(ctx, {{"module", "web"}});
  sdk::Registry::instance().remove("core.assistant.watchers", "imap_settings");
  EXPECT_EQ(none.size(), 1u);  // a module that declares no needs: the Telegram row alone
  ASSERT_FALSE(needs.empty());
  for (const Json& n : needs) {
    std::vector<std::string> keys;
    // Collects at most the first nine keys in iteration order; any extra field after them, such as
    // a package size, is left out of the comparison.
    for (auto it = n.begin(); it != n.end() && keys.size() < 9; ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "label", "why", "where", "where_label", "guide", "optional",
                                              "state"}));
    EXPECT_EQ(n["state"], "missing");
  }
  EXPECT_EQ(needs.back()["id"], "channel.telegram");
}

// A chat sentence with a timetable answers the schedule card with its needs; the app stores the card as it came.
TEST(TimedAgentsNeeds, ChatTurnProposesAndTheCardIsStored) {
  // Clears the store path, the Claude key and the IMAP variables so the proposal's needs are just
  // the mailbox and Telegram rows.
  qov::testing::ScopedEnv store("QOV_TIMED_AGENTS", nullptr);
  qov::testing::ScopedEnv claude("ANTHROPIC_API_KEY", nullptr);
  for (const char* v : {"QOV_IMAP_HOST", "QOV_IMAP_USER", "QOV_IMAP_PASSWORD"}) ::unsetenv(v);
  qov::testing::HostHarness host;
  // The chat reaches the schedules, the watchers and the owner vault by name, as `qov-server serve` registers them.
  std::vector<sdk::Module> registered = {ta::module(), core::assistant::watchers::module(),
                                         core::owner_vault::module()};
  // Registers each module under its name with the host's context, so the chat route can reach the
  // schedules, the watchers and the owner vault through the registry.
  for (const sdk::Module& m : registered) {
    sdk::register_module(sdk::Registry::instance(), m, host.app().modules().context(m));
  }
  // Unregisters every function in its destructor, which still runs when an ASSERT returns from the
  // test early, so no registration leaks into other tests.
  struct Unregister {
    std::vector<sdk::Module>& mods;
    ~Unregister() {
      for (const auto& m : mods) {
        for (const auto& f : m.functions) sdk::Registry::instance().remove(m.name, f.name);
      }
    }
  } unregister{registered};
  auto answer = host.post("/assistant/turns", {{"prompt", "tell me when an email from my bank arrives"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json turn = Json::parse(answer.body);
  EXPECT_EQ(turn["status"], "schedule_proposal");
  EXPECT_FALSE(turn["session_id"].get<std::string>().empty());
  const Json card = turn["card"];
  EXPECT_EQ(card["name"], "Email watch");
  EXPECT_EQ(card["watch"], Json({{"kind", "email"}}));
  ASSERT_EQ(turn["needs"].size(), 2u);
  EXPECT_EQ(turn["needs"][0]["id"], "account.mailbox");
  EXPECT_EQ(turn["needs"][1]["id"], "channel.telegram");

  // The same needs through the route.
  auto needs = host.post("/assistant/schedules/needs", card);
  ASSERT_EQ(needs.status, 200) << needs.body;
  EXPECT_EQ(Json::parse(needs.body), turn["needs"]);
  // A body that is an array, not a spec object, is refused with 422 rather than answered with
  // needs.
  EXPECT_EQ(host.handle("POST", "/assistant/schedules/needs", {}, "[1]").status, 422);

  auto made = host.post("/assistant/schedules", card);
  ASSERT_EQ(made.status, 200) << made.body;
  const Json listed = Json::parse(host.get("/assistant/schedules").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Email watch");
  EXPECT_EQ(listed[0]["watch"]["kind"], "email");
  // The stored card keeps the prompt's sentence as the watcher's rule and polls every 5 minutes.
  EXPECT_EQ(listed[0]["watch"]["config"]["rule"], "tell me when an email from my bank arrives");
  EXPECT_EQ(listed[0]["when"], Json({{"kind", "every"}, {"minutes", 5}}));

  // A turn that skips its card, or answers a later one, goes past it.
  for (const Json& extra : {Json{{"skip_next_card", true}}, Json{{"module", "code"}}, Json{{"scope", "studio"}}}) {
    Json turn_again = {{"prompt", "every monday research what competitors shipped"}};
    turn_again.update(extra);
    auto skipped = host.post("/assistant/turns", turn_again);
    ASSERT_EQ(skipped.status, 200) << skipped.body;
    EXPECT_NE(Json::parse(skipped.body)["status"], "schedule_proposal") << extra.dump();
  }
  // The same prompt without any of the extras does propose a card, which shows that each extra
  // alone suppressed the proposal above.
  auto asked = host.post("/assistant/turns", {{"prompt", "every monday research what competitors shipped"}});
  EXPECT_EQ(Json::parse(asked.body)["card"]["name"], "Research");
}

}  // namespace
