/*
 * Checks that a table of thin commands turns arguments and flags into exactly one request, prints
 * the answer, and reports failures. A Widget record with typed operations is declared, and
 * addWidgetCommands registers a `widgets` group whose rows each combine parsing, one call, a
 * failure sentence and a printer. thin_run puts connection flags for a ScriptedServer in front of
 * the command words and runs the command. thin_seen then reads back what the server received. The
 * tests cover request lines and output, local refusals that send nothing, wrapping of server
 * failures, an unreadable configuration, the client's base and time-out, and the JSON envelope.
 */
#include "cmd/thin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/root.h"
#include "internal/api/operation.h"
#include "internal/api/problem.h"
#include "lib/go/fmt.h"
#include "tests/cmd/command_run.h"
#include "tests/cmd/qov_run.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

// A resource of the test server, with its typed operations written as internal/api/<resource> writes them.
struct Widget {
  int64_t id = 0;
  std::string name;
  std::string color;
};
// Maps the JSON keys id, name and color onto Widget members under the name "models.Widget". Into
// and ListOf use it to decode server answers.
const go::json::Record<Widget> kWidget("models.Widget", {
                                                            go::json::Field("id", &Widget::id),
                                                            go::json::Field("name", &Widget::name),
                                                            go::json::Field("color", &Widget::color),
                                                        });

Result<std::vector<Widget>> ListWidgets(const api::Client& c, std::string_view color) {
  std::string path = "/widgets";
  // The query is added only for a non-empty color and is escaped, so "dark red&x" is sent as
  // color=dark+red%26x, as the first test expects.
  if (!color.empty()) path += "?color=" + api::QueryEscape(color);
  return api::Send(c, api::Request::Get(path), api::ListOf(kWidget));
}
Result<Widget> GetWidget(const api::Client& c, int64_t id) {
  // PathOf puts the id into the path, so id 12 gives /widgets/12.
  return api::Send(c, api::Request::Get(api::PathOf("/widgets/{}", id)), api::Into(kWidget));
}
Result<Widget> CreateWidget(const api::Client& c, std::string_view name, std::string_view color) {
  api::Body body;
  // put_nonempty leaves color out when it is empty, so `create lamp` without -c sends only
  // {"name":"lamp"}.
  body.put("name", name).put_nonempty("color", color);
  return api::Send(c, api::Request::Post("/widgets", body), api::Into(kWidget));
}
Result<Widget> UpdateWidget(const api::Client& c, int64_t id, const Json& fields) {
  // The fields are sent as the body with the keys the caller chose, so server-side names such as
  // "paint" must already be in place here.
  return api::Send(c, api::Request::Put(api::PathOf("/widgets/{}", id), fields), api::Into(kWidget));
}
Status DeleteWidget(const api::Client& c, int64_t id) {
  // With no decoder, Send yields only a Status, and the answer body is not read into a record.
  return api::Send(c, api::Request::Delete(api::PathOf("/widgets/{}", id)));
}

// Prints the decoded answer, not the flags, so `create lamp -c blue` still prints the server's red
// lamp.
void printWidget(thin::Input&, const Widget& w) { go::Printf("Widget [%d] %s (%s)\n", w.id, w.name, w.color); }

// The `widgets` group declared as a table of thin commands.
void addWidgetCommands(Command& root) {
  // The rows below are attached under this group, so each one runs as `widgets <use>`.
  Command& widgets = root.add({.use = "widgets", .short_help = "Manage widgets"});
  thin::add(widgets, {
      thin::Row<std::vector<Widget>>{
          .use = "list",
          .short_help = "List widgets",
          .flags = {flags::String("color", "Only widgets of this color")},
          .call = [](thin::Input& in) { return in.call(ListWidgets, in.text("color")); },
          .fails = "failed to list widgets: %w",
          .print =
              [](thin::Input&, const std::vector<Widget>& list) {
                // A "null" answer and a "[]" answer both arrive here as an empty list and print
                // this line, per the first test's cases.
                if (list.empty()) {
                  go::Printf("No widgets found.\n");
                  return;
                }
                // The ID column is padded to four characters, so id 7 prints as "7" followed by
                // three spaces before the two-space gap.
                go::Printf("%-4s  %s\n", "ID", "NAME");
                for (const Widget& w : list) go::Printf("%-4d  %s\n", w.id, w.name);
              },
      },
      thin::Row<Widget>{
          .use = "show <id>",
          .short_help = "Show a widget",
          .args = ExactArgs(1),
          .call = [](thin::Input& in) -> Result<Widget> {
            // leading_id reads the number at the start of the argument, so "12abc" gives 12 and
            // "010" gives 8. A word with no leading number, such as "x3", fails with this sentence
            // filled with the argument.
            auto id = in.leading_id(0, "invalid widget ID: %s");
            if (!id) return id.error();
            // in.call builds the client and sends. Per the tests, a configuration that cannot be
            // read comes back unchanged with nothing sent. A server failure is wrapped in the
            // row's fails sentence and still yields a Problem.
            return in.call(GetWidget, *id);
          },
          .fails = "failed to get widget: %w",
          .print = printWidget,
      },
      thin::Row<Widget>{
          .use = "create <name>",
          .short_help = "Create a widget",
          .args = ExactArgs(1),
          .flags = {flags::String("color", "Widget color").Short("c")},
          .call = [](thin::Input& in) { return in.call(CreateWidget, in.arg(0), in.text("color")); },
          .fails = "failed to create widget: %w",
          .print = printWidget,
      },
      // Configuration first, then the identifier, then the body from the flags given.
      thin::Row<Widget>{
          .use = "update <id>",
          .short_help = "Update a widget",
          .args = ExactArgs(1),
          .flags = {flags::String("name", "New name"), flags::String("color", "New color")},
          .call = [](thin::Input& in) -> Result<Widget> {
            // Building the client before checking the ID means a configuration that cannot be read
            // is reported even when the ID is also bad.
            auto c = in.client();
            if (!c) return c.error();
            auto id = in.leading_id(0, "invalid widget ID: %s");
            if (!id) return id.error();
            // changed_fields adds one key for each flag the user gave, including an empty value,
            // under the mapped server name. So `--name ""` sends {"name":""} and `--color green`
            // sends {"paint":"green"}.
            Json fields = in.changed_fields({{"name", "name"}, {"color", "paint"}});
            // refuse returns this sentence as the error before any request, so `update 3` alone
            // reaches the server zero times.
            if (fields.empty()) return in.refuse("no fields to update — use --name or --color");
            auto w = UpdateWidget(*c, *id, fields);
            // Because this row calls UpdateWidget directly, failed wraps the error in the fails
            // sentence, giving "failed to update widget: …" with the 404 Problem still inside.
            if (!w) return in.failed(w.error());
            return w;
          },
          .fails = "failed to update widget: %w",
          .print = printWidget,
      },
      thin::Row<Widget>{
          .use = "edit <id>",
          .short_help = "Edit a widget (empty flags are left out)",
          .args = ExactArgs(1),
          .flags = {flags::String("name", "New name"), flags::Int("size", "New size")},
          .call = [](thin::Input& in) -> Result<Widget> {
            // whole_id accepts decimal digits only, so "0x1f" and "12abc" are refused here, unlike
            // with leading_id.
            auto id = in.whole_id(0, "invalid widget ID: %s");
            if (!id) return id.error();
            // nonempty_fields drops flags whose value is empty or zero, so `--name "" --size 2`
            // sends only {"size":2}.
            Json fields = in.nonempty_fields({{"name", "name"}, {"size", "size"}});
            if (fields.empty()) return in.refuse("no changes specified");
            return in.call(UpdateWidget, *id, fields);
          },
          .fails = "failed to edit widget: %w",
          .print = printWidget,
      },
      thin::Row<void>{
          .use = "delete <id>",
          .short_help = "Delete a widget",
          .args = ExactArgs(1),
          .call = [](thin::Input& in) -> Status {
            auto id = in.whole_id(0, "invalid widget ID: %s");
            if (!id) return id.error();
            return in.call(DeleteWidget, *id);
          },
          .fails = "failed to delete widget: %w",
          .print = [](thin::Input& in) { go::Printf("Widget %d deleted.\n", in.id()); },
      },
  });
}

using ThinRan = qov::testing::CommandRan;

// The thin commands neither need nor register a client key; the journal then holds their requests alone.
ThinRan thin_run(const ScriptedServer& server, std::vector<std::string> words) {
  // --no-server plus the scripted server's host and port come first, and the command words follow.
  Args args = {"--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port())};
  args.insert(args.end(), words.begin(), words.end());
  // run_command builds the command tree, lets addWidgetCommands attach the group, and runs the
  // arguments.
  return qov::testing::run_command(args, addWidgetCommands);
}

// What the server saw, one line per request: method, path with query, and the body as sent.
std::vector<std::string> thin_seen(const ScriptedServer& server) { return qov::testing::request_lines(server); }

// The default single-widget answer. Every case that does not set its own answer receives it.
const char* kWidgetAnswer = R"({"id":7,"name":"lamp","color":"red"})";

TEST(ThinCommands, RowsTurnArgumentsAndFlagsIntoOneRequestAndPrintTheAnswer) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> requests;
    // The list cases override this with an array, "null" or "[]" to exercise the empty-list
    // printer.
    std::string answer = kWidgetAnswer;
  };
  const std::vector<Case> cases = {
      {{"widgets", "list"}, "ID    NAME\n7     lamp\n", {"GET /widgets"}, std::string("[") + kWidgetAnswer + "]"},
      {{"widgets", "list", "extra"}, "No widgets found.\n", {"GET /widgets"}, "null"},
      {{"widgets", "list", "--color", "dark red&x"}, "No widgets found.\n", {"GET /widgets?color=dark+red%26x"}, "[]"},
      // The leading-number scan: 12abc reads 12, 010 reads 8.
      {{"widgets", "show", "12abc"}, "Widget [7] lamp (red)\n", {"GET /widgets/12"}},
      {{"widgets", "show", "010"}, "Widget [7] lamp (red)\n", {"GET /widgets/8"}},
      // Optional members are left out when empty; the printer shows the answer, not the flags.
      {{"widgets", "create", "lamp"}, "Widget [7] lamp (red)\n", {R"(POST /widgets {"name":"lamp"})"}},
      {{"widgets", "create", "lamp", "-c", "blue"},
       "Widget [7] lamp (red)\n",
       {R"(POST /widgets {"color":"blue","name":"lamp"})"}},
      // One key per flag given, an empty value included, under the server's name for it.
      {{"widgets", "update", "3", "--name", ""}, "Widget [7] lamp (red)\n", {R"(PUT /widgets/3 {"name":""})"}},
      {{"widgets", "update", "3", "--color", "green"}, "Widget [7] lamp (red)\n", {R"(PUT /widgets/3 {"paint":"green"})"}},
      // Flags given an empty or zero value count as not given.
      {{"widgets", "edit", "4", "--name", "", "--size", "2"}, "Widget [7] lamp (red)\n", {R"(PUT /widgets/4 {"size":2})"}},
      {{"widgets", "delete", "31"}, "Widget 31 deleted.\n", {"DELETE /widgets/31"}},
  };
  // Each case gets a fresh home and server, so configuration and request journals never carry over
  // between cases.
  for (const Case& c : cases) {
    TempHome home;
    ScriptedServer server;
    // Any method on any /widgets path gets status 200 with this case's answer.
    server.on("*", "/widgets*", Reply{200, c.answer, {}});
    ThinRan r = thin_run(server, c.words);
    const std::string what = ::testing::PrintToString(c.words);
    // The streamed message is only evaluated when the expectation fails, which is exactly when
    // r.error is set, so the dereference is not reached on success.
    EXPECT_FALSE(r.error) << what << ": " << r.error->message();
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(thin_seen(server), c.requests) << what;
  }
}

// Local checks fail with their own sentence and send nothing; a failed call is wrapped in the row's sentence; a
// configuration that cannot be read is the error as it is.
TEST(ThinCommands, RefusalsSendNothingAndFailedCallsAreWrapped) {
  // The 404 body. Its Problem message is rebuilt below with api::ServerError so the expected
  // sentence matches exactly.
  const std::string problem = R"({"detail":"Not Found"})";
  struct Case {
    std::vector<std::string> words;
    std::string error;
    bool sends;
  };
  // sends records whether the case should reach the server. Argument-count, ID and empty-field
  // refusals must not.
  const std::vector<Case> cases = {
      {{"widgets", "show", "x3"}, "invalid widget ID: x3", false},
      {{"widgets", "show"}, "accepts 1 arg(s), received 0", false},
      {{"widgets", "create"}, "accepts 1 arg(s), received 0", false},
      {{"widgets", "update", "3"}, "no fields to update — use --name or --color", false},
      {{"widgets", "update", "abc", "--name", "x"}, "invalid widget ID: abc", false},
      {{"widgets", "edit", "4", "--name", ""}, "no changes specified", false},
      // The whole-number parse takes decimal digits only.
      {{"widgets", "delete", "0x1f"}, "invalid widget ID: 0x1f", false},
      {{"widgets", "delete", "12abc"}, "invalid widget ID: 12abc", false},
      {{"widgets", "show", "5"}, "failed to get widget: " + api::ServerError(404, problem).message(), true},
      {{"widgets", "delete", "5"}, "failed to delete widget: " + api::ServerError(404, problem).message(), true},
      {{"widgets", "update", "5", "--name", "x"},
       "failed to update widget: " + api::ServerError(404, problem).message(),
       true},
  };
  for (const Case& c : cases) {
    TempHome home;
    ScriptedServer server;
    // Every request gets a 404, so any case that reaches the server must fail with the wrapped
    // sentence.
    server.on("*", "/widgets*", Reply{404, problem, {}});
    ThinRan r = thin_run(server, c.words);
    const std::string what = ::testing::PrintToString(c.words);
    ASSERT_TRUE(r.error) << what;
    EXPECT_EQ(r.error->message(), c.error) << what;
    EXPECT_EQ(r.out, "") << what;
    // Exactly one request for server failures, and none for local refusals.
    EXPECT_EQ(server.journal().size(), c.sends ? 1u : 0u) << what;
    if (c.sends) {
      // The wrapped error must still expose the server's Problem with its 404 status.
      const api::Problem* p = api::AsProblem(*r.error);
      ASSERT_NE(p, nullptr) << what;
      EXPECT_EQ(p->Status, 404);
    }
  }

  // A configuration file that does not parse: its own error, nothing sent, for every command of the table.
  for (const auto& words : std::vector<std::vector<std::string>>{{"widgets", "list"}, {"widgets", "show", "1"}}) {
    TempHome home;
    // Writes a config.toml with an unclosed table header into the temporary home so that
    // configuration parsing fails.
    std::ofstream(home.dir() + "/config.toml") << "[server\nport = ";
    // The expected error comes from buildConfig on the same file, so the test compares messages
    // without fixing their wording.
    auto expected = buildConfig();
    ASSERT_FALSE(expected.ok());
    ScriptedServer server;
    ThinRan r = thin_run(server, words);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), expected.error().message());
    EXPECT_TRUE(server.journal().empty());
  }
}

TEST(ThinCommands, TheClientTakesTheRowsTimeOutAndTheConfiguredServer) {
  TempHome home;
  // Sets QOV_NO_CLIENT_KEY to "1" while this test runs.
  ScopedEnv no_key("QOV_NO_CLIENT_KEY", std::string("1"));
  ScriptedServer server;
  std::string base;
  // Starts at zero, so equality with 120 seconds below shows the row's time-out reached the
  // client.
  std::chrono::milliseconds timeout{0};
  auto root = NewRootCommand();
  // A row with no group, print or fails sentence, added straight to the root, whose call only
  // records what the client holds.
  root->add(thin::Row<void>{
      .use = "probe",
      .timeout = std::chrono::seconds(120),
      .call = [&](thin::Input& in) -> Status {
        auto c = in.client();
        if (!c) return c.error();
        base = c->Base();
        timeout = c->Timeout();
        return {};
      },
  });
  // Only the host and port flags point the client at the scripted server. The expected base is the
  // server's own URL.
  Outcome o = root->execute({"--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "probe"});
  ASSERT_FALSE(o.error) << o.error->message();
  EXPECT_EQ(base, server.base_url());
  EXPECT_EQ(timeout, std::chrono::seconds(120));
}

// Under --json a thin command runs unchanged: the envelope takes the call and its answer.
TEST(ThinCommands, JSONModeRecordsTheCall) {
  TempHome home;
  ScopedEnv no_key("QOV_NO_CLIENT_KEY", std::string("1"));
  ScriptedServer server;
  server.on("GET", "/widgets/7", Reply{200, kWidgetAnswer, {}});
  auto root = NewRootCommand();
  addWidgetCommands(*root);
  groupCommands(*root);
  // Captures stdout so that the envelope printed by runJSON can be parsed.
  StdoutCapture outer;
  ASSERT_TRUE(outer.start().ok());
  int code = runJSON(*root, {"--json", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                             "widgets", "show", "7"});
  std::string printed = outer.finish();
  EXPECT_EQ(code, 0);
  // Parsing without exceptions yields a discarded value on bad JSON, which the next line reports
  // together with the printed text.
  Json env = Json::parse(printed, nullptr, false);
  ASSERT_FALSE(env.is_discarded()) << printed;
  EXPECT_EQ(env["command"], "widgets show");
  EXPECT_EQ(env["result"], Json::parse(R"({"color":"red","id":7,"name":"lamp"})"));  // printed with sorted keys
  EXPECT_EQ(env["calls"], Json::parse(R"([{"method":"GET","path":"/widgets/7","status":200}])"));
  // The envelope must have no "text" member.
  EXPECT_FALSE(env.contains("text"));
}

}  // namespace
}  // namespace qov::cmd
