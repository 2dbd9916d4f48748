// Consent, feedback, gallery, campaigns, cost, marketing, workflow and analytics against a scripted server: the
// texts, the requests, and the failures.
#include <gtest/gtest.h>

#include "tests/cmd/qov_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::json_reply;
using qov::testing::QovRan;
using qov::testing::reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

using ShareShell = qov::testing::QovShell;

// Builds the string by appending `s` to itself `n` times, so a count of zero or less gives an
// empty string; it repeats whole strings because the rulers are multi-byte box-drawing characters,
// not single chars.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- consent ---------------------------------------------------------------------------------------------------

const Json kTerms = {{"title", "Help improve Qov"}, {"intro", "Intro."},         {"collect_title", "Kept"},
                     {"collect", {"usage"}},         {"never_title", "Never"},  {"never", {"code", "keys"}},
                     {"rights_title", "Rights"},     {"rights", {"export"}},    {"legal", "Legal."},
                     {"accept", "I Agree"},          {"decline", "No Thanks"},  {"settings_note", "Revoke any time."}};

// Each case sets only locale variables and checks the `lang` query they yield: `QOV_LANG` is used
// as given, `LC_ALL` outranks `LANG` (tr over en), the C locale gives en, and the value is
// form-encoded.
TEST(ConsentCommands, LanguageAndStatus) {
  struct Case {
    std::vector<std::string> env;
    std::string lang_query;
  };
  // The last case shows the raw `QOV_LANG` value being sent whole: the space becomes `+`, `&`
  // becomes `%26` and `=` becomes `%3D`, so it cannot add query fields of its own.
  for (const Case& c : std::vector<Case>{{{"QOV_LANG=pt"}, "lang=pt"},
                                         {{"LANG=en_US.UTF-8", "LC_ALL=tr_TR.UTF-8"}, "lang=tr"},
                                         {{"LANG=C.UTF-8"}, "lang=en"},
                                         {{"QOV_LANG=pt BR&x=1"}, "lang=pt+BR%26x%3D1"}}) {
    // A fresh shell per case keeps `seen()` to the one request of that run.
    ShareShell s;
    s.server.on("GET", "/data-collection/consent", json_reply({{"opted_in", false}}));
    QovRan r = s.run({"consent", "status"}, "", c.env);
    EXPECT_EQ(r.out, "❌ Data collection: DISABLED\n   Run `qov consent agree` to opt in\n");
    // Each `seen()` entry is the method, the path and, when present, `?` and the query.
    EXPECT_EQ(s.seen(), std::vector<std::string>{"GET /data-collection/consent?" + c.lang_query});
  }
  ShareShell s;
  s.server.on("GET", "/data-collection/consent",
              json_reply({{"opted_in", true}, {"consent_version", "1.0"}, {"needs_reconsent", true}}));
  EXPECT_EQ(s.run({"consent", "status"}).out,
            "✅ Data collection: ENABLED\n   Consent version: 1.0\n"
            "   ⚠️  New consent version available — run `qov consent agree` to update\n");
  // The later reply for the same route is the one served: `opted_in` is true, yet a 500 status
  // still prints the DISABLED text, so an error status is not read as consent.
  s.server.on("GET", "/data-collection/consent", json_reply({{"opted_in", true}}, 500));
  // `rfind(prefix, 0) == 0` is a starts-with check, used wherever only the beginning of a text is
  // fixed.
  EXPECT_EQ(s.run({"consent", "status"}).out.rfind("❌ Data collection: DISABLED\n", 0), 0u);
  // With the server gone the command still exits 0; stdout stays empty and the failure goes to
  // stderr after `Error: `.
  s.server.stop();
  QovRan down = s.run({"consent", "status"});
  EXPECT_EQ(down.code, 0);
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err.rfind("Error: ", 0), 0u) << down.err;
}

TEST(ConsentCommands, AgreeShowsTheTermsAndOptsIn) {
  // The title sits between two rulers of 43 `═` characters.
  const std::string ruler = repeat("═", 43);
  const std::string terms = ruler + "\nHelp improve Qov\n" + ruler +
                            "\n\nIntro.\n\n✅ Kept\n   • usage\n\n❌ Never\n   • code\n   • keys\n\n📋 Rights\n"
                            "   • export\n\nLegal.\n\nType 'I Agree' to agree, or 'No Thanks' to decline: ";
  // Case and surrounding spaces don't matter, and "i agree", "YES" and "y" all accept.
  for (const std::string yes : {"i agree\n", "YES\n", "  y  \n"}) {
    ShareShell s;
    s.server.on("GET", "/data-collection/consent", json_reply({{"opted_in", false}, {"consent_text", kTerms}}));
    s.server.on("POST", "/data-collection/consent", json_reply({{"opted_in", true}}));
    QovRan r = s.run({"consent", "agree"}, yes);
    EXPECT_EQ(r.out, terms + "\n✅ Thank you! Data collection enabled.\n   Revoke any time.\n") << yes;
    // Accepting ends with a POST whose JSON body carries only `opted_in: true`.
    EXPECT_EQ(s.seen().back(), R"(POST /data-collection/consent {"opted_in":true})");
  }
  // Any other answer, a blank line and end of input all decline; the terms are still shown, and
  // the GET is the only request.
  for (const std::string no : {"ok\n", "\n", ""}) {
    ShareShell s;
    s.server.on("GET", "/data-collection/consent", json_reply({{"opted_in", false}, {"consent_text", kTerms}}));
    QovRan r = s.run({"consent", "agree"}, no);
    EXPECT_EQ(r.out, terms + "\n❌ Data collection remains disabled.\n");
    EXPECT_EQ(s.seen().size(), 1u);
  }
  // Without terms: rulers, empty lines and the default labels.
  ShareShell bare;
  // A JSON array is not a terms object, so each text part is empty and leaves only its blank line,
  // while the prompt falls back to the 'I Agree' and 'No Thanks' labels.
  bare.server.on("GET", "/data-collection/consent", reply(200, "[]"));
  QovRan r = bare.run({"consent", "agree"}, "no\n");
  // A newline follows the typed answer before the result line, because the prompt itself ends
  // without one.
  EXPECT_EQ(r.out, ruler + "\n" + ruler + "\n\n\n\n\n\n\nType 'I Agree' to agree, or 'No Thanks' to decline: \n"
                                          "❌ Data collection remains disabled.\n");
  // No terms to show: the server's problem, and nothing is asked or sent.
  ShareShell broken;
  // The server's own detail is not shown: the user gets the generic "Something went wrong inside
  // Qov." sentence, nothing is printed on stdout, and no question is asked.
  broken.server.on("GET", "/data-collection/consent", json_reply({{"detail", "Database is locked."}}, 500));
  QovRan b = broken.run({"consent", "agree"}, "y\n");
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.err.rfind("Error: Something went wrong inside Qov.", 0), 0u) << b.err;
  EXPECT_EQ(broken.seen().size(), 1u);
  // The server refuses: its problem, never the success line.
  ShareShell refused;
  // This terms reply has no `opted_in` field; it is the POST that fails here.
  refused.server.on("GET", "/data-collection/consent", json_reply({{"consent_text", kTerms}}));
  refused.server.on("POST", "/data-collection/consent", json_reply({{"detail", "The store is read-only."}}, 500));
  QovRan no = refused.run({"consent", "agree"}, "y\n");
  // A refused opt-in still exits 0; it differs from success only in the missing thank-you line and
  // the error on stderr.
  EXPECT_EQ(no.code, 0);
  EXPECT_EQ(no.out.find("Thank you"), std::string::npos) << no.out;
  EXPECT_EQ(no.err.rfind("Error: ", 0), 0u) << no.err;
  EXPECT_NE(no.err.find("Something went wrong inside Qov."), std::string::npos) << no.err;
}

TEST(ConsentCommands, RevokeAndExport) {
  ShareShell s;
  s.server.on("DELETE", "/data-collection/consent", json_reply({{"opted_in", false}, {"deleted", 3}}));
  // Unlike agreeing, revoking confirms only on a single `y` or `Y`: "yes" and end of input both
  // cancel.
  const std::string ask = "⚠️  This will revoke consent and DELETE all collected data. Continue? (y/N): ";
  EXPECT_EQ(s.run({"consent", "revoke"}, "Y\n").out, ask + "✅ Consent revoked and all data deleted.\n");
  EXPECT_EQ(s.run({"consent", "revoke"}, "yes\n").out, ask + "Cancelled.\n");
  EXPECT_EQ(s.run({"consent", "revoke"}, "").out, ask + "Cancelled.\n");
  // `seen()` spans every run of this shell, so a single DELETE shows the two cancelled runs sent
  // nothing.
  EXPECT_EQ(s.seen(), std::vector<std::string>{"DELETE /data-collection/consent"});
  s.server.on("DELETE", "/data-collection/consent", json_reply({{"detail", "nope"}}, 500));
  QovRan failed = s.run({"consent", "revoke"}, "y\n");
  // A failed DELETE leaves only the question on stdout.
  EXPECT_EQ(failed.out, ask);
  EXPECT_EQ(failed.err.rfind("Error: ", 0), 0u) << failed.err;

  s.server.on("GET", "/data-collection/my-data/export", reply(200, R"({"z":1,"a":{"y":[1,2],"b":"<x>"}})"));
  EXPECT_EQ(s.run({"consent", "export"}).out,
            "{\n  \"a\": {\n    \"b\": \"\\u003cx\\u003e\",\n    \"y\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 1\n}\n");
  // A reply that is not a JSON object prints `null`.
  s.server.on("GET", "/data-collection/my-data/export", reply(200, "[1]"));
  EXPECT_EQ(s.run({"consent", "export"}).out, "null\n");
}

// ---- feedback ----------------------------------------------------------------------------------------------------

TEST(FeedbackCommands, SubmitListAndStats) {
  ShareShell s;
  s.server.on("POST", "/feedback", json_reply({{"delivered", false}, {"delivery_configured", false}}));
  // Submitting without any text exits 1 and asks the user to say what happened, before any request
  // is made.
  QovRan none = s.run({"feedback", "submit"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("say what happened"), std::string::npos);
  EXPECT_TRUE(s.server.journal().empty());

  // The words are joined with spaces into the description; the subject here is the first sentence
  // without its full stop; the kind is lower-cased, and the severity is lower-cased with hyphens
  // turned into underscores.
  QovRan r = s.run({"feedback", "submit", "The build stops after design.", "Twice.", "-c", "CRASH", "--severity",
                    "In-The-Way"});
  EXPECT_EQ(r.code, 0) << r.err;
  // With no delivery configured on the server, the user is told the feedback stayed on this
  // computer.
  EXPECT_EQ(r.out, "  Saved on this computer (this Qov has no feedback inbox). Write to support@qov.app if it "
                   "matters.\n");
  Json body = Json::parse(s.server.requests("POST", "/feedback").at(0).body);
  EXPECT_EQ(body["subject"], "The build stops after design");
  EXPECT_EQ(body["description"], "The build stops after design. Twice.");
  EXPECT_EQ(body["category"], "crash");
  EXPECT_EQ(body["severity"], "in_the_way");
  // An unknown kind such as "wish" is refused with the list of accepted kinds.
  EXPECT_NE(s.run({"feedback", "submit", "x", "-c", "wish"}).err.find("the kind is one of: bug, feature, general"),
            std::string::npos);

  // The non-object "junk" entry is skipped; the 45-character subject is cut to 37 characters plus
  // "..." (40 columns), and a null date prints `<nil>`.
  s.server.on("GET", "/feedback",
              json_reply({{"feedbacks",
                           {{{"status", "open"}, {"category", "bug"}, {"subject", std::string(45, 's')},
                             {"created_at", "2026-12-16T20:00:00"}},
                            "junk",
                            {{"status", "closed"}, {"category", "feature"}, {"subject", "Themes"},
                             {"created_at", nullptr}}}}}));
  QovRan list = s.run({"feedback", "list", "--status", "in progress&x"});
  EXPECT_EQ(list.out, "\n  Status  Category  Subject                                   Date\n"
                      "  ──────  ────────  ───────                                   ────\n"
                      "  open    bug       " + std::string(37, 's') + "...  2026-12-16T20:00:00\n"
                      "  closed  feature   Themes                                    <nil>\n\n");
  // The status filter is form-encoded into the query, so its space and `&` cannot break it.
  EXPECT_EQ(s.server.requests("GET", "/feedback").at(0).query, "status=in+progress%26x");
  // An empty list prints a single line saying no feedback was found, framed by blank lines.
  s.server.on("GET", "/feedback", json_reply({{"feedbacks", Json::array()}}));
  EXPECT_EQ(s.run({"feedback", "list"}).out, "\n  No feedback found.\n\n");

  // Each status prints with its count under a 30-character ruler.
  s.server.on("GET", "/feedback/stats", json_reply({{"by_status", {{"open", 3}, {"in_progress", 1}}}}));
  EXPECT_EQ(s.run({"feedback", "stats"}).out, "\n  📊 Feedback Stats\n  " + repeat("─", 30) +
                                                  "\n  open         3\n  in_progress  1\n\n");
  s.server.on("GET", "/feedback/stats", json_reply({{"detail", "x"}}, 500));
  // A failed stats request reports "failed to fetch stats: " on stderr.
  EXPECT_NE(s.run({"feedback", "stats"}).err.find("failed to fetch stats: "), std::string::npos);
}

// ---- gallery -----------------------------------------------------------------------------------------------------

TEST(GalleryCommands, ListSubmitAndStats) {
  ShareShell s;
  // The second item has neither likes nor an author: it prints 0 and `-`. Platforms are
  // upper-cased, and each column is as wide as its widest cell plus two spaces (NAME and Chess
  // both take 7).
  s.server.on("GET", "/gallery",
              json_reply({{"items",
                           {{{"app_name", "Tide"}, {"platform", "ios"}, {"category", "utility"}, {"likes_count", 4},
                             {"display_name", "ada"}},
                            {{"app_name", "Chess"}, {"platform", "android"}, {"category", "game"}}}}}));
  QovRan list = s.run({"gallery", "list", "-c", "board games", "-p", "web"});
  EXPECT_EQ(list.out, "\n  NAME   PLATFORM  CATEGORY  LIKES  BY\n"
                      "  ────   ────────  ────────  ─────  ──\n"
                      "  Tide   IOS       utility   4      ada\n"
                      "  Chess  ANDROID   game      0      -\n\n");
  // `limit=50` always comes first, followed by the form-encoded category and platform filters.
  EXPECT_EQ(s.server.requests("GET", "/gallery").at(0).query, "limit=50&category=board+games&platform=web");
  // A null item list counts as empty.
  s.server.on("GET", "/gallery", json_reply({{"items", nullptr}}));
  EXPECT_EQ(s.run({"gallery", "list"}).out, "\n  No gallery items found.\n\n");

  // The answers are read one line each: the name " Tide " is trimmed, the blank URL is left out of
  // the body, a blank category becomes "other" and a blank platform becomes "ios". The prompts run
  // together on one line because the input is not echoed.
  s.server.on("POST", "/gallery/submit", reply(201, R"({"id":"g1","status":"pending"})"));
  QovRan sub = s.run({"gallery", "submit"}, " Tide \nTide tables\n\n\n\n");
  EXPECT_EQ(sub.code, 0) << sub.err;
  EXPECT_EQ(sub.out,
            "\n  App Name:   Description:   App Store URL (optional, press Enter to skip):   Category "
            "(productivity/social/health/education/entertainment/utility/other):   Platform "
            "(ios/android/macos/windows/web/game/cross-platform): \n  Submitted! Your app is pending approval.\n"
            "  ID: g1\n\n");
  EXPECT_EQ(Json::parse(s.server.requests("POST", "/gallery/submit").at(0).body),
            (Json{{"app_name", "Tide"}, {"category", "other"}, {"description", "Tide tables"}, {"platform", "ios"}}));
  // With no input at all, the missing name stops the command with exit 1 before a POST is made, so
  // the request count stays at one.
  QovRan empty = s.run({"gallery", "submit"}, "");
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("app name is required"), std::string::npos);
  EXPECT_EQ(s.server.requests("POST", "/gallery/submit").size(), 1u);

  // A fractional likes total is printed as a whole number (14.5 gives 14), and an empty category
  // object leaves the Top Categories section out.
  s.server.on("GET", "/gallery/stats", json_reply({{"total_items", 3}, {"total_likes", 14.5}, {"top_categories", Json::object()}}));
  EXPECT_EQ(s.run({"gallery", "stats"}).out, "\n  Total Apps:  3\n  Total Likes: 14\n\n");
  // A non-numeric total prints 0, and a missing likes total also prints 0.
  s.server.on("GET", "/gallery/stats", json_reply({{"total_items", "x"}, {"top_categories", {{"game", 2}}}}));
  EXPECT_EQ(s.run({"gallery", "stats"}).out,
            "\n  Total Apps:  0\n  Total Likes: 0\n  Top Categories:\n    - game: 2\n\n");
}

// ---- campaigns, cost, marketing, workflow ---------------------------------------------------------------------------

TEST(SmallGroups, CampaignsCostMarketingAndWorkflow) {
  ShareShell s;
  // The entry that is not an object (`x`) is skipped, and an app with no display name prints
  // nothing before its key in brackets.
  s.server.on("GET", "/campaigns/apps",
              json_reply({{"tide", {{"configured", true}, {"display_name", "Tide"}}}, {"x", 1},
                          {"chess", {{"configured", false}}}}));
  EXPECT_EQ(s.run({"campaigns", "list"}).out, "\n  📢 Campaign Apps\n  " + repeat("─", 30) +
                                                  "\n  Tide (tide) — ✅ Configured\n   (chess) — ❌ Not configured\n\n");
  // Numbers print in the shortest general form, so 1500000 becomes 1.5e+06; each key is padded to
  // 21 characters.
  s.server.on("GET", "/campaigns/stats", json_reply({{"sent", 1500000}, {"rate", 0.5}}));
  EXPECT_EQ(s.run({"campaigns", "stats"}).out, "\n  📊 Campaign Stats\n  " + repeat("─", 30) +
                                                   "\n  sent                 1.5e+06\n  rate                 0.5\n\n");
  // A 501 makes the command exit 1 with "failed to fetch: " on stderr.
  s.server.on("GET", "/campaigns/stats", json_reply({{"detail", "Campaigns need a campaign service."}}, 501));
  QovRan not_ready = s.run({"campaigns", "stats"});
  EXPECT_EQ(not_ready.code, 1);
  EXPECT_NE(not_ready.err.find("failed to fetch: "), std::string::npos) << not_ready.err;

  // The amounts print with four decimals ($0.012345 gives $0.0123, $0.037035 gives $0.0370), and
  // with `is_free` true the FREE line follows.
  s.server.on("POST", "/tools/estimate-cost",
              json_reply({{"model", "ollama/llama3"}, {"task_type", "feature"}, {"estimated_agents", 3},
                          {"cost_per_agent", 0.012345}, {"total_cost", 0.037035}, {"is_free", true}}));
  EXPECT_EQ(s.run({"cost"}).out, "\n  💰 Cost Estimate\n  " + repeat("─", 30) +
                                     "\n  Model:     ollama/llama3\n  Task:      feature\n  Agents:    3\n"
                                     "  Per Agent: $0.0123\n  Total:     $0.0370\n  (FREE — using Ollama)\n\n");
  // With no flags, the request asks for the default model and the "feature" task type.
  EXPECT_EQ(s.server.requests("POST", "/tools/estimate-cost").at(0).body,
            R"({"model":"claude-sonnet-4-6","task_type":"feature"})");

  // The social command needs a project, and it fails before making any request.
  EXPECT_NE(s.run({"marketing", "social"}).err.find("--project is required"), std::string::npos);
  // Posts are numbered by their place in the array, so skipping the non-object `7` leaves the
  // numbers 1 and 3.
  s.server.on("POST", "/marketing/social/generate",
              json_reply({{"posts", {{{"platform", "twitter"}, {"content", "Out now"}}, 7,
                                     {{"platform", "linkedin"}, {"content", "We launched"}}}}}));
  EXPECT_EQ(s.run({"marketing", "social", "-p", "7", "-t", "teaser"}).out,
            "\n  📱 Generated Social Posts\n  " + repeat("─", 40) +
                "\n\n  [1] twitter:\n  Out now\n\n  [3] linkedin:\n  We launched\n\n");
  // Unset fields are sent as an empty string and an empty array, and the project id is sent as a
  // number.
  EXPECT_EQ(s.server.requests("POST", "/marketing/social/generate").at(0).body,
            R"({"description":"","features":[],"project_id":7,"project_name":"","type":"teaser"})");

  // The journal size is taken here so that the help text and a refused mode can both be shown to
  // send nothing.
  const size_t before = s.server.journal().size();
  EXPECT_EQ(s.run({"workflow"}).out, "\n  ⚙️  Workflow Modes:\n  " + repeat("─", 40) +
                                         "\n  supervised  — You approve deploy, push, major actions\n"
                                         "  autonomous  — Everything automatic (max speed)\n"
                                         "  custom      — Configure per project\n\n"
                                         "  Usage: qov workflow --mode autonomous\n\n");
  // Modes are matched exactly, so a capitalised "Autonomous" is refused with exit 1.
  QovRan wrong = s.run({"workflow", "--mode", "Autonomous"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("invalid mode: Autonomous (use: supervised, autonomous, custom)"), std::string::npos);
  EXPECT_EQ(s.server.journal().size(), before);
  // A valid mode is stored with a PUT whose body holds only the value.
  s.server.on("PUT", "/config/setting/default_workflow_mode", json_reply({{"key", "default_workflow_mode"}, {"value", "custom"}}));
  EXPECT_EQ(s.run({"workflow", "-m", "custom"}).out,
            "\n  ✅ Default workflow mode set to: custom\n  New projects will use this mode. Change per project with:\n"
            "  qov projects update --project ID --auto-deploy true\n\n");
  EXPECT_EQ(s.server.requests("PUT", "/config/setting/default_workflow_mode").at(0).body, R"({"value":"custom"})");
}

// ---- analytics -----------------------------------------------------------------------------------------------------

TEST(AnalyticsCommands, SummaryRevenueEventsAndFunnel) {
  ShareShell s;
  // Every analytics subcommand requires `--project` and exits 1 without it; the empty journal
  // afterwards shows none of them sent a request.
  for (const char* sub : {"summary", "revenue", "events", "funnel"}) {
    QovRan r = s.run({"analytics", sub});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--project is required"), std::string::npos) << sub;
  }
  EXPECT_TRUE(s.server.journal().empty());

  // DAU prints in general form (1.5e+06), MRR prints with two decimals, and the missing churn and
  // event fields print `<nil>`; each label is padded to 20 characters.
  s.server.on("GET", "/analytics-dashboard/7/summary",
              json_reply({{"dau", 1500000}, {"mau", 123456}, {"active_subscribers", 12}, {"mrr", 1234.5}}));
  EXPECT_EQ(s.run({"analytics", "summary", "-p", "7"}).out,
            "\n  📊 Analytics Summary\n  " + repeat("─", 40) +
                "\n  DAU                 1.5e+06\n  MAU                 123456\n  Active Subscribers  12\n"
                "  MRR                 $1234.50\n  Churn Rate          <nil>%\n  Total Events        <nil>\n\n");

  // The month entry that is not an object is skipped, a fractional transaction count is printed as
  // a whole number (2.5 gives 2), and a null MRR prints `$<nil>`.
  s.server.on("GET", "/analytics-dashboard/7/revenue",
              json_reply({{"months", {{{"month", "2026-11"}, {"revenue", 10}, {"transactions", 2.5}}, "x"}},
                          {"mrr", nullptr}}));
  EXPECT_EQ(s.run({"analytics", "revenue", "-p", "7", "-d", "30"}).out,
            "\n  💰 Revenue\n  " + repeat("─", 40) +
                "\n  Month    Revenue  Transactions\n  ─────    ───────  ────────────\n  2026-11  $10.00   2\n"
                "\n  MRR: $<nil>\n\n");
  // `-d 30` is sent as `period=30`.
  EXPECT_EQ(s.server.requests("GET", "/analytics-dashboard/7/revenue").at(0).query, "period=30");

  // A device id longer than eight characters is cut to eight plus `…`, while an id of exactly
  // eight stays whole; a numeric time is printed as it is.
  s.server.on("GET", "/analytics-dashboard/7/events",
              json_reply({{"events",
                           {{{"event", "open"}, {"device_id", "12345678"}, {"created_at", "t1"}},
                            {{"event", "buy"}, {"device_id", "123456789"}, {"created_at", 5}}}}}));
  EXPECT_EQ(s.run({"analytics", "events", "-p", "7", "-e", "paywall shown&x"}).out,
            "\n  📋 Recent Events\n  " + repeat("─", 50) +
                "\n  Event  Device     Time\n  ─────  ──────     ────\n  open   12345678   t1\n"
                "  buy    12345678…  5\n\n");
  // `limit=20` always leads, followed by the form-encoded event filter.
  EXPECT_EQ(s.server.requests("GET", "/analytics-dashboard/7/events").at(0).query,
            "limit=20&event=paywall+shown%26x");

  // The bars are 30 cells wide, scaled to the shown count and rounded down: 50 of 200 is 25.0% and
  // 7.5 cells, which prints 7; 120 of 200 is 60.0% and 18 cells.
  s.server.on("GET", "/analytics-dashboard/7/funnel",
              json_reply({{"paywall_shown", 200}, {"paywall_converted", 50}, {"paywall_dismissed", 120}}));
  EXPECT_EQ(s.run({"analytics", "funnel", "-p", "7"}).out,
            "\n  🔄 Paywall Conversion Funnel\n  " + repeat("─", 40) + "\n  Shown:     [" + repeat("█", 30) +
                "] 200\n  Converted: [" + repeat("█", 7) + repeat("░", 23) + "] 50 (25.0%)\n  Dismissed: [" +
                repeat("█", 18) + repeat("░", 12) + "] 120 (60.0%)\n\n");
  // A shown count sent as a string is not taken as a number, so the funnel reports that there is
  // no paywall data yet.
  s.server.on("GET", "/analytics-dashboard/7/funnel", json_reply({{"paywall_shown", "200"}}));
  EXPECT_NE(s.run({"analytics", "funnel", "-p", "7"}).out.find("  No paywall data yet.\n"), std::string::npos);
  // When the fetch fails, stdout stays empty and stderr begins "failed to fetch funnel: ".
  s.server.on("GET", "/analytics-dashboard/7/funnel", json_reply({{"detail", "no"}}, 501));
  QovRan bad = s.run({"analytics", "funnel", "-p", "7"});
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("failed to fetch funnel: "), std::string::npos);
}

}  // namespace
