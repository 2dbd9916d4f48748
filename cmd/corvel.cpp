#include "cmd/corvel.h"

#include "cmd/helpers.h"
#include "cmd/root.h"
#include "internal/api/stream.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

const char* kCorvelLong =
    "Ask Corvel, Qov's highest-level AI. Unlike the agents that work on their own, Corvel works with you on one\n"
    "project: it reads files, writes code, runs commands and reports its results directly.\n"
    "\n"
    "Use it for quality improvements, complex tasks, a review before you deploy, or adding a feature. Corvel\n"
    "works silently: you see its results, not its intermediate steps.";

const char* kCorvelExample =
    "  qov corvel \"add dark mode to the settings page\" --project 1\n"
    "  qov corvel \"review the code before I deploy\" -p 2";

int64_t gProject = 0;

constexpr std::chrono::milliseconds kCorvelLook{1000};

// Closes the connection when it goes out of scope.
struct Closer {
  api::WSClient& client;
  ~Closer() { client.Close(); }
};

}  // namespace

Status corvelAsk(Output& out, std::string_view ws, int64_t project, std::string_view prompt,
                 std::chrono::milliseconds limit, const Clock& clock) {
  out.printf("🔮 Corvel is working on: %s\n\n", std::string(prompt));
  auto conn = api::Connect(ws, project);
  if (!conn) return go::Errorf("failed to connect: %w", conn.error());
  api::WSClient& client = **conn;
  Closer closer{client};
  Json message = Json::object();
  message["type"] = "oracle_chat";
  message["message"] = std::string(prompt);
  message["mode"] = "user";
  // The limit starts before the request leaves, so no answer can arrive before it starts.
  const auto deadline = clock.now() + limit;
  if (Status s = client.SendJSON(message); !s) return go::Errorf("failed to send: %w", s.error());
  const Error timedOut("corvel timed out after 5 minutes");
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left <= std::chrono::milliseconds::zero()) return timedOut;
    // The clock is looked at again at least every second, and after each event: one that came late is dropped.
    std::optional<api::ActivityEvent> ev = client.Next(std::min(left, kCorvelLook));
    if (clock.now() >= deadline) return timedOut;
    if (!ev) {
      if (client.Done() && client.Events().size() == 0) return Error("connection lost");
      continue;
    }
    if (ev->Type == "oracle_status") {
      out.printf("⏳ %s\n", ev->Message);
    } else if (ev->Type == "oracle_result") {
      out.printf("\n%s\n", ev->Message);
      return {};
    } else if (ev->Type == "error") {
      // The server cannot act on the request (no advisor here, or a message it refuses): no result will come.
      return Error(ev->Message.empty() ? std::string("the server refused the request") : ev->Message);
    }
  }
}

void addCorvelCommand(Command& root) {
  root.add({
      .use = "corvel <prompt>",
      .short_help = "Ask Corvel — Qov's AI partner for quality improvements and complex tasks",
      .long_help = kCorvelLong,
      .example = kCorvelExample,
      .args = MinimumNArgs(1),
      .flags = {flags::Int64("project", "Project ID").Short("p").Bind(&gProject)},
      .run = [](Command&, const Args& args) -> Status {
        if (gProject == 0) return Error("--project is required");
        auto cfg = buildConfig();
        if (!cfg) return cfg.error();
        FileOutput out(stdout);
        return corvelAsk(out, cfg->WSURL(), gProject, py::join(" ", args));
      },
  });
}

}  // namespace qov::cmd
