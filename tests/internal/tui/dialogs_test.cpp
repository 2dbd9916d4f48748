/*
 * Drives the dashboard Model's slash commands through the SlashCommands fixture, with a
 * ScriptedServer answering each scripted route and recording what was sent. Each say() types a
 * line, presses Enter and returns the plain lines that were added, so a test alternates between
 * scripting a route, saying a command and comparing output and request bodies. Multi-step dialogs
 * keep their state in pendingCmd and deployValues between say() calls, so the order of the calls
 * in a test is part of what it checks. Bodies go through bodies() and sorted(), which both reparse
 * and dump the JSON, so key order never decides a comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/app.h"
#include "lib/json_fwd.h"
#include "tests/internal/tui/slash_fixture.h"
#include "tests/support/scripted_server.h"

namespace qov::tui {
namespace {

using qov::testing::json_reply;
using qov::testing::reply;

// ---- deploy -------------------------------------------------------------------------------------------------------

TEST_F(SlashCommands, DeployShowsChannelsAndDeploysThroughOne) {
  // No status route is scripted yet, so this refusal has to come before any request is made.
  EXPECT_EQ(say("/deploy"), std::vector<std::string>{"No project selected. Use /select <id> first."});
  // select appends project 4 and makes it the selected one, so every later route in this test is
  // under /projects/4.
  select(4, "Four");
  // The status reply has only github set, so the three channels whose keys are absent print as not
  // configured.
  server.on("GET", "/projects/4/deploy/status", json_reply(Json{{"github", true}}));
  EXPECT_EQ(say("/deploy"), (std::vector<std::string>{"", " DEPLOY CHANNELS", "", "  GitHub Pages   configured",
                                                      "  Email          not configured", "  TestFlight     not configured",
                                                      "  Vercel         not configured", "",
                                                      "  /deploy <channel>             Deploy now",
                                                      "  /deploy-settings <channel>    Configure project settings",
                                                      "  /deploy-credentials           Manage user credentials"}));
  server.on("POST", "/projects/4/deploy/trigger",
            json_reply(Json{{"success", true}, {"message", "Pushed"}, {"url", "https://x.github.io"}}));
  // The success message gets a ✓ prefix, and the url goes on a second line.
  EXPECT_EQ(say("/deploy GitHub"), (std::vector<std::string>{"✓ Pushed", "  URL: https://x.github.io"}));
  // The channel was typed as "GitHub" but is posted in lower case.
  EXPECT_EQ(bodies("POST", "/projects/4/deploy/trigger"), sorted(std::vector<std::string>{R"({"channel":"github"})"}));
  // The route is scripted again to fail. The unknown name "pigeon" is still posted, and the
  // server's success:false message comes back after ✗.
  server.on("POST", "/projects/4/deploy/trigger", json_reply(Json{{"success", false}, {"message", "No PAT"}}));
  EXPECT_EQ(say("/deploy pigeon"), std::vector<std::string>{"✗ No PAT"});
  server.on("POST", "/projects/4/deploy/trigger", reply(500, "down"));
  // A 500 reply is reported as a deploy error. Only the prefix is checked, because the rest is
  // whatever text the error carries.
  EXPECT_EQ(say("/deploy github").at(0).rfind("Deploy error: ", 0), 0u);
}

TEST_F(SlashCommands, DeploySettingsDialogsTakeDefaultsAndRefuseEmptyAnswers) {
  select(4, "Four");
  EXPECT_EQ(say("/deploy-settings vercel"),
            std::vector<std::string>{"Unknown channel: vercel. Use github, email, testflight, or vercel."});
  // With no channel given, only the usage line is printed and no dialog starts.
  EXPECT_EQ(say("/deploy-settings"), std::vector<std::string>{"Usage: /deploy-settings <github|email|testflight>"});
  // The three settings routes answer empty objects, so the test judges only the bodies that were
  // posted.
  server.on("POST", "/projects/4/deploy/github", json_reply(Json::object()));
  server.on("POST", "/projects/4/deploy/testflight", json_reply(Json::object()));
  server.on("POST", "/projects/4/deploy/email", json_reply(Json::object()));
  // Starts the GitHub dialog; its first prompt, for the repo, is not checked.
  say("/deploy-settings github");
  // The repo answer leads to the branch prompt, which shows its default first.
  EXPECT_EQ(say("me/site"), (std::vector<std::string>{"  Default: gh-pages", "Enter branch (enter to skip): "}));
  // A blank answer of one space takes the default, so the body carries github_branch "gh-pages".
  EXPECT_EQ(say(" "), std::vector<std::string>{"✓ GitHub Pages project settings configured"});
  EXPECT_EQ(bodies("POST", "/projects/4/deploy/github"), sorted(std::vector<std::string>{R"({"github_repo":"me/site","github_branch":"gh-pages"})"}));
  // The channel name matches regardless of case.
  say("/deploy-settings TestFlight");
  say("com.me.app");
  // An empty beta group takes its default, "App Store Connect Users".
  say("");
  // An empty what-to-test answer is kept as an empty string rather than dropped from the body.
  EXPECT_EQ(say(""), std::vector<std::string>{"✓ TestFlight project settings configured"});
  EXPECT_EQ(bodies("POST", "/projects/4/deploy/testflight"), sorted(std::vector<std::string>{R"({"testflight_bundle_id":"com.me.app","testflight_beta_group":"App Store Connect Users","testflight_what_to_test":""})"}));
  say("/deploy-settings email");
  // Whitespace alone does not count as recipients. The dialog ends, with pendingCmd cleared and
  // deployValues emptied, so the next line is not taken as an answer.
  EXPECT_EQ(say("   "), std::vector<std::string>{"Recipients are required."});
  EXPECT_EQ(m->pendingCmd, "");
  EXPECT_TRUE(m->deployValues.empty());
}

TEST_F(SlashCommands, CredentialDialogsSaveOnlyTheirKeysAndMaskSecrets) {
  // Only has_github is set, so the other three lines show ✗.
  server.on("GET", "/config/deploy-credentials", json_reply(Json{{"has_github", true}}));
  EXPECT_EQ(say("/deploy-credentials"),
            (std::vector<std::string>{" DEPLOY CREDENTIALS", "  Apple (TestFlight):  ✗ not configured",
                                      "  GitHub:              ✓ configured", "  Email:               ✗ not configured",
                                      "  Vercel:              ✗ not configured", "",
                                      "  Use: /deploy-credentials <apple|github|email|vercel> to configure",
                                      "  Use: /deploy-credentials delete to remove all"}));
  // One route serves every credential dialog; the bodies checked below tell them apart.
  server.on("POST", "/config/deploy-credentials", json_reply(Json::object()));
  // Apple, with no project selected and no team id.
  say("/deploy-credentials apple");
  // Key id, then issuer id; the p8 key path answered next is empty and is still sent as "".
  say("KEY1");
  say("ISS");
  EXPECT_EQ(say(""), std::vector<std::string>{"Enter Team ID (enter to skip): "});
  // The skipped team id leaves no team key in the body.
  EXPECT_EQ(say(""), std::vector<std::string>{"✓ Apple credentials saved"});
  // E-mail: an empty provider is resend; the key is a secret.
  say("/deploy-credentials email");
  // An empty provider becomes "resend", and the dialog moves on to the secret step.
  say("");
  EXPECT_EQ(m->pendingCmd, "cred_email_apikey");
  // Typed through Update rather than say, so that View can be read before Enter is pressed.
  m->Update(toolkit::KeyMsg{"runes", "re_secret", false, false});
  // While a secret step is active, the view never shows the typed text.
  EXPECT_EQ(go::StripANSI(m->View()).find("re_secret"), std::string::npos);
  // Clearing the lines makes lines.at(0) the echo of the Enter below.
  m->lines.clear();
  m->Update(toolkit::KeyMsg{"enter", "", false, false});
  // The echo is eight asterisks while "re_secret" has nine characters, so the masked echo does not
  // give away the secret's length.
  EXPECT_EQ(go::StripANSI(m->lines.at(0)), "  > ********");
  // Each save posts only the keys of its own dialog: three Apple keys, then two email keys.
  EXPECT_EQ(bodies("POST", "/config/deploy-credentials"), sorted((std::vector<std::string>{R"({"apple_key_id":"KEY1","apple_issuer_id":"ISS","apple_p8_key_path":""})",
                                      R"({"email_provider":"resend","email_api_key":"re_secret"})"})));
  // The input shows typed text again after the secret step.
  m->Update(toolkit::KeyMsg{"runes", "plain", false, false});
  // Once the secret step is over, the input shows what is typed again.
  EXPECT_NE(go::StripANSI(m->View()).find("plain"), std::string::npos);
  // Ctrl+U empties the input, so the next say starts from a blank line.
  m->Update(toolkit::KeyMsg{"ctrl+u", "", false, false});
  say("/deploy-credentials vercel");
  // An empty Vercel token ends the dialog with this message.
  EXPECT_EQ(say(""), std::vector<std::string>{"Token is required."});
  server.on("DELETE", "/config/deploy-credentials", reply(204, ""));
  // A 204 with an empty body counts as success.
  EXPECT_EQ(say("/deploy-credentials delete"), std::vector<std::string>{"✓ All deploy credentials removed"});
  EXPECT_EQ(say("/deploy-credentials bank"),
            std::vector<std::string>{"Unknown target: bank. Use apple, github, email, vercel, or delete."});
}

// ---- quick start and design approval ---------------------------------------------------------------------------

Json quickStartAnswer(int64_t id) {
  // One agent with id 21 is enough for the tests to check the status it starts with. The project
  // id varies so that each test can script its own /ws/<id> feed.
  return Json{{"project_id", id},
              {"team_id", 3},
              {"agents", Json::parse(R"([{"id":21,"name":"Pam","role":"product_manager"}])")},
              {"detected_type", "web"},
              {"team_template_name", "Web App Team"},
              {"model_provider", "claude"},
              {"model_name", "sonnet"},
              {"target", "local"}};
}

TEST_F(SlashCommands, QuickStartCreatesSelectsAndSendsThePromptOnItsOwnFeed) {
  // hold keeps the feed open with no messages, so the task sent later can be read back from the
  // server.
  server.on("POST", "/quickstart", json_reply(quickStartAnswer(30)));
  server.on_ws("/ws/30", {.messages = {}, .hold = true});
  // The three spaces in the prompt collapse to one, giving "A bakery site" in the body.
  auto out = say("/quickstart A   bakery site");
  EXPECT_EQ(out, (std::vector<std::string>{"", ">> QuickStart - Project Created", "", "  Project:     #30",
                                           "  Type:        web", "  Team:        Web App Team", "  Model:       claude/sonnet",
                                           "  Target:      local", "", " AGENTS", "  👔 Pam              product_manager", "",
                                           "  Task will be sent automatically. Streaming activity..."}));
  // A prompt given inline skips the target question, and "local" is sent.
  EXPECT_EQ(bodies("POST", "/quickstart"), sorted(std::vector<std::string>{R"({"prompt":"A bakery site","target":"local"})"}));
  // selectedProj is an index into projects; the list was empty, so the new project sits at 0.
  EXPECT_EQ(m->selectedProj, 0);
  // Agents from the quickstart reply start as idle.
  EXPECT_EQ(m->agentStatuses.at(21), "idle");
  ASSERT_TRUE(last);
  Msg batch = last();
  auto* b = std::any_cast<toolkit::BatchMsg>(&batch);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->cmds.size(), 2u);
  // The Enter returned a batch of two commands: [0] connects the feed and [1] yields the message
  // carrying the task.
  Msg task = b->cmds[1]();
  // Before the feed connects the prompt waits.
  EXPECT_TRUE(m->Update(task));
  EXPECT_TRUE(server.ws_received("/ws/30").empty());
  // Running the connect command and feeding its result to Update makes the model connected.
  m->Update(b->cmds[0]());
  ASSERT_TRUE(m->connected);
  m->lines.clear();
  m->Update(task);
  EXPECT_TRUE(m->spinning);
  EXPECT_EQ(m->spinMsg, "Running quickstart task...");
  // The first nine characters are skipped so that only the label and the prompt are compared.
  EXPECT_EQ(go::StripANSI(m->lines.at(0)).substr(9), " quickstart >> A bakery site");
  // The send is asynchronous; this polls every 25 ms, up to 200 times, for about five seconds at
  // most.
  for (int i = 0; i < 200 && server.ws_received("/ws/30").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(server.ws_received("/ws/30"), std::vector<std::string>{R"({"task":"A bakery site","type":"run_task"})"});
  // A prompt for a project that is no longer selected is dropped.
  m->selectedProj = -1;
  // Once the project is no longer selected, the task message returns no command and is dropped.
  EXPECT_FALSE(m->Update(task));
}

TEST_F(SlashCommands, QuickStartDialogAsksForTheTargetsSetting) {
  server.on("POST", "/quickstart", json_reply(quickStartAnswer(31)));
  server.on_ws("/ws/31", {.messages = {}, .hold = true});
  // /qs is the short form of the quickstart dialog; with no prompt given, it asks for one.
  EXPECT_EQ(say("/qs"), (std::vector<std::string>{" ⚡ QUICKSTART", "  Zero-config project creation.", "",
                                                  "What do you want to build? "}));
  // While the dialog waits, a line starting with "/" is taken as the prompt, not as a command; the
  // target question is the fourth line.
  EXPECT_EQ(say("/help me build a shop").at(3), "Deploy target: ");
  // A GitHub target asks for the repo before anything is posted.
  EXPECT_EQ(say("GitHub"), std::vector<std::string>{"Enter repo (owner/repo): "});
  // An empty repo ends the dialog, so no quickstart request is made.
  EXPECT_EQ(say("").at(0), "Repo is required.");
  EXPECT_TRUE(server.requests("POST", "/quickstart").empty());
  say("/qs");
  say("a shop");
  say("vercel");
  // A vercel target needs no further answer, so the post follows the target at once.
  EXPECT_EQ(bodies("POST", "/quickstart"), sorted(std::vector<std::string>{R"({"prompt":"a shop","target":"vercel"})"}));
  // The task that follows carries the prompt, although the dialog's answers are gone.
  ASSERT_TRUE(last);
  Msg batch = last();
  auto* b = std::any_cast<toolkit::BatchMsg>(&batch);
  ASSERT_TRUE(b);
  // The task comes from the second command of the batch. It carries the prompt and project 31 even
  // though deployValues is already empty.
  Msg task = b->cmds.at(1)();
  auto* q = std::any_cast<quickStartTaskMsg>(&task);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->prompt, "a shop");
  EXPECT_EQ(q->project_id, 31);
  EXPECT_TRUE(m->deployValues.empty());
  say("/qs");
  say("a shop");
  say("email");
  // The email target asks for recipients, which travel under target_config.
  say("a@b.c");
  EXPECT_EQ(bodies("POST", "/quickstart").at(1),
            sorted({R"({"prompt":"a shop","target":"email","target_config":{"email_recipients":"a@b.c"}})"}).at(0));
  // The route is scripted again to fail with 503; the inline prompt skips the dialog.
  server.on("POST", "/quickstart", reply(503, "busy"));
  auto failed = say("/qs again");
  EXPECT_EQ(failed.at(0).rfind("QuickStart error: ", 0), 0u);
  // A failed quickstart also leaves no dialog answers behind.
  EXPECT_TRUE(m->deployValues.empty());
}

TEST_F(SlashCommands, DesignApprovalAnswersOnTheFeed) {
  // Without a pending approval, /approve does nothing.
  EXPECT_EQ(say("/approve"), std::vector<std::string>{"No design approval pending."});
  select(6, "Six");
  server.on_ws("/ws/6", {.messages = {}, .hold = true});
  // A real feed to the scripted socket, so that answers sent over the feed reach the server.
  auto feed = api::Connect(m->cfg.WSURL(), 6);
  ASSERT_TRUE(feed.ok());
  m->ws = Feed(std::move(*feed));
  m->designApprovalPending = true;
  // Rejecting without feedback prints the usage and leaves the approval pending.
  EXPECT_EQ(say("/reject"), std::vector<std::string>{"Usage: /reject <feedback>"});
  EXPECT_TRUE(m->designApprovalPending);
  // The feedback's inner spaces collapse to one.
  EXPECT_EQ(say("/reject more   blue"),
            std::vector<std::string>{"❌ Designs rejected — designer revising with feedback: more blue"});
  // The reject cleared the pending flag, so it is set again before /approve.
  m->designApprovalPending = true;
  EXPECT_EQ(say("/approve"), std::vector<std::string>{"✅ Designs approved — proceeding to development"});
  // Polls for up to about five seconds until both answers have arrived.
  for (int i = 0; i < 200 && server.ws_received("/ws/6").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  auto got = server.ws_received("/ws/6");
  ASSERT_EQ(got.size(), 2u);
  // Parsing both sides lets the comparison ignore key order; the approval is sent with empty
  // feedback.
  EXPECT_EQ(nlohmann::json::parse(got[0]), nlohmann::json::parse(R"({"type":"design_approval","approved":false,"feedback":"more blue"})"));
  EXPECT_EQ(nlohmann::json::parse(got[1]), nlohmann::json::parse(R"({"type":"design_approval","approved":true,"feedback":""})"));
}

// ---- runtime views -----------------------------------------------------------------------------------------------

TEST_F(SlashCommands, RuntimeViewsShowTheSelectedProjectsRecords) {
  // The runtime views need a selected project.
  EXPECT_EQ(say("/audit"), std::vector<std::string>{"Select a project first (/select <id>)"});
  select(2, "Two");
  // The entry without agent_id is shown as "system", and the one with 7 as "agent#7".
  server.on("GET", "/runtime/audit/2", json_reply(Json::parse(R"([{"timestamp":0,"action":"write_file","status":"ok"},
    {"timestamp":0,"agent_id":7,"action":"run","status":"error"}])")));
  auto audit = say("/runtime audit");
  EXPECT_EQ(audit, (std::vector<std::string>{"", " AUDIT TRAIL", "", "              system        write_file              ok",
                                             "              agent#7       run                     error"}));
  // The audit view asks for at most 15 entries.
  EXPECT_EQ(server.requests("GET", "/runtime/audit/2")[0].query, "limit=15");
  // Subcommands are case-sensitive, so "Audit" is unknown.
  EXPECT_EQ(say("/runtime Audit"),
            (std::vector<std::string>{"Unknown runtime command: Audit", "  /runtime [audit|memory|lessons|gates|messages]"}));
  server.on("GET", "/runtime/memory/2",
            json_reply(Json::parse(R"({"build":{"n":1000000,"ok":true,"name":")" + std::string(60, 'a') + R"("}})")));
  auto mem = say("/memory");
  EXPECT_EQ(mem.at(3), "  [BUILD]");
  // 1000000 is printed as 1e+06. The keys come out in sorted order: n, name, ok.
  EXPECT_EQ(mem.at(4), "    n                  1e+06");
  // 47 characters plus "..." make 50, the width a long value is cut to.
  EXPECT_EQ(mem.at(5), "    name               " + std::string(47, 'a') + "...");
  EXPECT_EQ(mem.at(6), "    ok                 true");
  server.on("GET", "/runtime/lessons/2", json_reply(Json::parse(R"([{"summary":"Run tests","severity":"critical",
    "source":"qa","confidence":0.8,"occurrences":3,"is_active":false}])")));
  EXPECT_EQ(say("/lessons"), (std::vector<std::string>{"", " LESSONS LEARNED", "", "  [CRITICAL] Run tests [inactive]",
                                                       "    confidence=80% occurrences=3 source=qa"}));
  server.on("GET", "/runtime/messages/2", json_reply(Json::parse(R"([{"kind":"broadcast","from_agent_id":1,
    "subject":"Hi","body":")" + std::string(80, 'b') + R"(","timestamp":0}])")));
  auto msgs = say("/msgs");
  // A message with no recipient is shown as addressed to all.
  EXPECT_EQ(msgs.at(2), "              [broadcast]  agent#1 -> all");
  EXPECT_EQ(msgs.at(4), "    " + std::string(80, 'b'));
  server.on("GET", "/runtime/project-notes/2", json_reply(Json{{"project_id", 2}, {"memory", "a\nb\n"}, {"has_memory", true}}));
  // "a\nb\n" splits into "a", "b" and a trailing empty piece, each indented by two spaces.
  EXPECT_EQ(say("/pmemory"), (std::vector<std::string>{"", " PROJECT MEMORY", "  a", "  b", "  "}));
  server.on("GET", "/runtime/gates/2", json_reply(Json::parse(R"({"configs":{"code_review":true},
    "pending":[{"request_id":"r1","gate_type":"design_review","timestamp":0}]})")));
  // /rt reads the lessons and memory routes scripted above as well, so this part depends on the
  // order of the test.
  server.on("GET", "/runtime/audit/2/summary", json_reply(Json::parse(R"({"total_credits":2.25,"agents":{}})")));
  auto overview = say("/rt");
  // 2.25 prints as "2.2" with one decimal. The only lesson is inactive, giving 0 active, and the
  // build namespace's three keys give 3 keys across 1 namespace.
  EXPECT_EQ(overview, (std::vector<std::string>{" RUNTIME DASHBOARD", "", "  Total Credits: 2.2", "",
                                                "  ⏸ 1 PENDING APPROVAL(S)", "    design_review  id=r1",
                                                "    /gate approve <id>  or  /gate reject <id> <feedback>", "",
                                                "  Lessons: 0 active (/lessons to view)",
                                                "  Memory: 3 keys across 1 namespaces (/memory to view)", "",
                                                "  Commands: /audit /memory /lessons /messages /gate"}));
  auto gates = say("/gate");
  EXPECT_EQ(gates.at(3), "  Gate Type                Status");
  // An enabled gate config shows as ON.
  EXPECT_EQ(gates.at(5), "  code_review              ON");
  EXPECT_EQ(gates.at(7), "  !! 1 PENDING APPROVAL(S)");
  server.on("POST", "/runtime/gates/resolve/r1", json_reply(Json::object()));
  // With no feedback given, the rejection ends in an empty reason.
  EXPECT_EQ(say("/gate reject r1"), std::vector<std::string>{"❌ Gate r1 rejected: "});
  // The resolve body records the decision as made by "cli".
  EXPECT_EQ(bodies("POST", "/runtime/gates/resolve/r1"), sorted(std::vector<std::string>{R"({"approved":false,"feedback":"","decided_by":"cli"})"}));
  server.on("PUT", "/runtime/gates/2/qa_approval", json_reply(Json::object()));
  // Enabling or disabling a gate is a PUT on the project's gate by name.
  EXPECT_EQ(say("/gate disable qa_approval"), std::vector<std::string>{"✓ Gate 'qa_approval' disabled"});
  EXPECT_EQ(say("/gate approve"), std::vector<std::string>{"Usage: /gate approve <request-id>"});
  // The first word after /gate picks the action, and only it is named in the error.
  EXPECT_EQ(say("/gate open x"), (std::vector<std::string>{"Unknown gate command: open",
                                                           "  /gate [approve|reject|enable|disable] ..."}));
}

// ---- intelligence, documents, notifications -----------------------------------------------------------------------

TEST_F(SlashCommands, IntelligenceDocsAndNotifications) {
  server.on("GET", "/intelligence/status", json_reply(Json::parse(R"({"vector_store":{"initialized":true},
    "doc_processor":{"initialized":true}})")));
  // Training, the model registry and prompt versions are absent from the status and show ❌; a
  // missing pgvector shows false.
  EXPECT_EQ(say("/intel"), (std::vector<std::string>{" 🧠 INTELLIGENCE LAYER STATUS", "", "  Vector Store:   ✅ (pgvector=false)",
                                                     "  Doc Processor:  ✅", "  Training:       ❌", "  Model Registry: ❌",
                                                     "  Prompt Version: ❌"}));
  // An extra word after the subcommand is refused with the usage line.
  EXPECT_EQ(say("/intelligence training now"), std::vector<std::string>{"Usage: /intelligence [status|training|models]"});
  server.on("GET", "/intelligence/models", json_reply(Json::parse(R"([{"name":"coder","version":2,"status":"ready",
    "training_samples":40,"avg_reward":0.5,"ab_wins":3,"ab_losses":1},{"name":"qa","version":1,"status":"new"}])")));
  auto models = say("/intelligence models");
  // 3 wins and 1 loss give 75% of 4 A/B runs, and 0.5 prints as 0.50.
  EXPECT_EQ(models.at(2), "  coder                      v2  [ready]  40 samples  reward=0.50  A/B: 75% (3/4)");
  // Missing samples and reward show as zero, and with no A/B games the A/B part is left out.
  EXPECT_EQ(models.at(3), "  qa                         v1  [new]  0 samples  reward=0.00");
  server.on("GET", "/intelligence/training/status", reply(501, R"({"problem":{"kind":"not_ready_yet","title":"Not here"}})"));
  // For an error body carrying a problem, the problem's title is shown.
  EXPECT_EQ(say("/intelligence training"), std::vector<std::string>{"Training error: Not here"});

  EXPECT_EQ(say("/docs"), std::vector<std::string>{"No project selected. Use /select <id> first."});
  select(3, "Three");
  server.on("GET", "/intelligence/projects/3/documents", json_reply(Json::parse(R"([{"document_id":"abcde",
    "filename":"spec.md","doc_type":"text","chunk_count":2,"total_tokens":90}])")));
  // The filename is padded to 30 columns: "spec.md" is 7 characters followed by 25 spaces,
  // including the 2-space gap before the type.
  EXPECT_EQ(say("/docs list").at(2), "  spec.md                         [text]  2 chunks  90 tokens  abcde");
  server.on("POST", "/intelligence/projects/3/documents/text", json_reply(Json::object()));
  EXPECT_EQ(say("/docs add notes.txt use  blue"), std::vector<std::string>{"✅ Document 'notes.txt' uploaded and indexed."});
  // Everything after the filename becomes the text, with spaces collapsed to "use blue".
  EXPECT_EQ(bodies("POST", "/intelligence/projects/3/documents/text"), sorted(std::vector<std::string>{R"({"text":"use blue","filename":"notes.txt"})"}));
  // Each of these forms has too many or too few words for its subcommand.
  for (const char* bad : {"/docs list more", "/docs add notes.txt", "/docs delete a b"}) {
    EXPECT_EQ(say(bad), std::vector<std::string>{"Usage: /docs [list|add <filename> <content>|delete <doc_id>]"}) << bad;
  }

  server.on("GET", "/notifications/settings",
            json_reply(Json{{"level", "all"}, {"sound_enabled", true}, {"remote_enabled", true}, {"ntfy_topic", "me"}}));
  auto shown = say("/notif");
  EXPECT_EQ(shown.at(2), "  Level:   all");
  EXPECT_EQ(shown.at(3), "  Sound:   On");
  // The topic is shown after the arrow when remote push is on.
  EXPECT_EQ(shown.at(4), "  Remote:  On → me");
  server.on("PUT", "/notifications/settings", json_reply(Json::object()));
  // "yes" is not taken as on: sound is disabled and false is sent.
  EXPECT_EQ(say("/notify sound yes"), std::vector<std::string>{"✓ Sound disabled"});
  EXPECT_EQ(say("/notify push false"), std::vector<std::string>{"✓ Remote push disabled"});
  EXPECT_EQ(say("/notify push my-topic").at(4), "  2. Subscribe to topic: my-topic");
  // The level is sent without a local check; a real host can still refuse it.
  EXPECT_EQ(say("/notify level loud"), std::vector<std::string>{"✓ Notification level set to: loud"});
  // Each update sends only the keys it changes.
  EXPECT_EQ(bodies("PUT", "/notifications/settings"), sorted((std::vector<std::string>{R"({"sound_enabled":false})", R"({"remote_enabled":false})",
                                      R"({"remote_enabled":true,"ntfy_topic":"my-topic"})", R"({"level":"loud"})"})));
  server.on("POST", "/notifications/test", json_reply(Json::object()));
  EXPECT_EQ(say("/notify test"),
            std::vector<std::string>{"✓ Test notification sent — check your phone & notification center"});
  // A bare word that is not a subcommand is refused.
  EXPECT_EQ(say("/notify loud"), std::vector<std::string>{"Unknown subcommand. Use: /notify level|sound|push|test"});
}

}  // namespace
}  // namespace qov::tui
