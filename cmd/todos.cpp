// `qov todos`: the person's own backlog on the local server (not the agents' Kanban queue), grouped by a free-text
// project key and shared with the desktop app's Todo List. Items are named by a short prefix of their id.
//
// These commands send their requests themselves (todoJSON) rather than through api::Client: the server's refusal
// is shown raw, as the one sentence it is.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"
#include "internal/api/client.h"
#include "internal/config/config.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/text.h"
#include "lib/http.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace {

// The todos' own requests wait at most this long for the server.
constexpr std::chrono::seconds kTodoTimeout{60};

constexpr const char* kTodosLong =
    "Todos is the human-side backlog tracker: things a person has to do, distinct from the agent Kanban queue.\n"
    "Items are grouped by project_key, a free-text slug (for example qov-cli or marketing-site), and are shared\n"
    "with the macOS app's Todo List workspace mode.";

struct Todo {
  std::string id, project_key, title, status, created_at;
  int64_t priority = 0;
};

// Returns the string at key, or an empty string when the key is absent or holds another type, so a
// numeric id reads as empty instead of failing.
std::string text(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Priority is read only when it is a JSON number; a quoted "3" leaves it at 0.
Todo todoOf(const Json& o) {
  Todo t{text(o, "id"), text(o, "project_key"), text(o, "title"), text(o, "status"), text(o, "created_at")};
  if (auto it = o.find("priority"); it != o.end() && it->is_number()) t.priority = it->get<int64_t>();
  return t;
}

// The first eight characters of an id, or the whole id when shorter, e.g. "3f9a2c7e-..." shows as
// "3f9a2c7e"; used for display and in the ambiguous-prefix list.
std::string short8(const std::string& id) { return id.substr(0, std::min<size_t>(8, id.size())); }

// One JSON request to the local server; `out` receives the decoded answer when given.
Status todoJSON(const std::string& method, const std::string& path, const std::optional<Json>& body, Json* out) {
  // The configuration is built anew on every call, and a failure there is returned before any
  // network traffic.
  config::Config cfg;
  if (Status s = buildConfig(cfg); !s) return s;
  http::Request req;
  req.method = method;
  req.url = cfg.BaseURL() + path;
  req.timeout = kTodoTimeout;
  // Only requests with a body (POST, PATCH) get the encoded JSON and its Content-Type; GET and
  // DELETE pass none.
  if (body) {
    req.body = go::json::Marshal(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.headers.emplace_back("Accept", "application/json");
  auto res = http::send(req);
  // Transport failures carry a "network:" prefix, which keeps them apart from the server's own
  // refusals below.
  if (!res.ok()) return Error::wrap("network: %w", res.error());
  const std::string& answer = res->read_body();
  // Any status of 400 or more is reported with the answer as raw text, cut to 1024 bytes and
  // trimmed, e.g. "server 404: <answer>"; it is never decoded as JSON here.
  if (res->status >= 400) {
    return Error(go::Sprintf("server %d: %s", static_cast<int64_t>(res->status),
                             go::TrimSpace(std::string_view(answer).substr(0, 1024))));
  }
  // Callers that pass no out pointer skip decoding, so an empty or non-JSON success body is
  // accepted.
  if (out == nullptr) return {};
  // A success whose body does not decode is still returned as an error.
  auto decoded = go::json::DecodeFirst(answer);
  if (!decoded.ok()) return decoded.error();
  *out = std::move(decoded).value();
  return {};
}

Result<std::vector<Todo>> fetchTodos(const std::string& project, const std::string& status) {
  std::vector<std::string> parts;
  if (!project.empty()) parts.push_back("project_key=" + api::QueryEscape(project));
  if (!status.empty()) parts.push_back("status=" + api::QueryEscape(status));
  std::string path = "/todos";
  if (!parts.empty()) path += "?" + py::join("&", parts);
  Json answer;
  if (Status s = todoJSON("GET", path, std::nullopt, &answer); !s) return s.error();
  std::vector<Todo> out;
  if (answer.is_array()) {
    for (const Json& o : answer) {
      if (o.is_object()) out.push_back(todoOf(o));
    }
  }
  return out;
}

Result<std::string> resolvePrefix(const std::string& prefix) {
  if (prefix.size() >= 36) return prefix;
  if (prefix.size() < 4) return Error(go::Sprintf("ID prefix must be at least 4 characters (got %q)", prefix));
  auto all = fetchTodos("", "");
  if (!all) return all.error();
  std::vector<Todo> matches;
  for (const Todo& t : *all) {
    // rfind from position 0 is a starts-with test: only ids that begin with the prefix count.
    if (t.id.rfind(prefix, 0) == 0) matches.push_back(t);
  }
  if (matches.empty()) return Error(go::Sprintf("no todo matches prefix %q", prefix));
  // Several matches fail with one line each (short id, project, title), so the user can retype a
  // longer prefix.
  if (matches.size() == 1) return matches[0].id;
  std::vector<std::string> lines;
  for (const Todo& t : matches) lines.push_back(go::Sprintf("  %s [%s] %s", short8(t.id), t.project_key, t.title));
  return Error(go::Sprintf("ambiguous prefix — %d matches:\n", static_cast<int64_t>(matches.size())) +
               py::join("\n", lines));
}

// Case-insensitive, so "High", "h" and "3" all give 3; anything unrecognised, including the
// default "none", gives 0.
int64_t parsePriority(const std::string& word) {
  const std::string w = py::lower(word);
  if (w == "high" || w == "h" || w == "3") return 3;
  if (w == "med" || w == "medium" || w == "m" || w == "2") return 2;
  if (w == "low" || w == "l" || w == "1") return 1;
  return 0;
}

// Sort rank: in_progress and any unknown status come first (0), then backlog, then done.
int statusRank(const std::string& s) {
  if (s == "backlog") return 1;
  if (s == "done") return 2;
  return 0;
}

// Labels share one width so the STATUS column lines up; any status other than done or in_progress
// is shown as backlog.
std::string statusLabel(const std::string& s) {
  if (s == "done") return "✅ done       ";
  if (s == "in_progress") return "🚧 in_progress";
  return "📋 backlog    ";
}

// 0 and any value outside 1 to 3 show a dash; each label is four columns wide.
std::string priorityLabel(int64_t p) {
  switch (p) {
    case 3: return "HIGH";
    case 2: return "MED ";
    case 1: return "LOW ";
    default: return "—   ";
  }
}

// Lengths are counted in bytes: a title over 60 becomes its first 57 bytes plus "...", exactly 60.
std::string titleCell(const std::string& title) {
  if (title.size() <= 60) return title;
  std::string cut;
  cut.reserve(60);
  cut.append(title, 0, 57).append("...");
  return cut;
}

// An empty result prints a hint instead of a table and still succeeds.
Status runList(Command& c) {
  auto items = fetchTodos(c.GetString("project"), c.GetString("status"));
  if (!items) return items.error();
  if (items->empty()) {
    go::Printf("No todos. Add one with: qov todos add \"<title>\" -p <project>\n");
    return {};
  }
  std::map<std::string, std::vector<Todo>> groups;
  for (const Todo& t : *items) groups[t.project_key].push_back(t);
  for (auto& [key, group] : groups) {
    // Within a group: status rank, then higher priority first, then later created_at first by
    // plain string comparison; stable_sort keeps the server's order for exact ties.
    std::stable_sort(group.begin(), group.end(), [](const Todo& a, const Todo& b) {
      if (statusRank(a.status) != statusRank(b.status)) return statusRank(a.status) < statusRank(b.status);
      if (a.priority != b.priority) return a.priority > b.priority;
      return a.created_at > b.created_at;
    });
    go::Printf("\n%s %s (%d)\n", std::string("📁"), py::upper(key), static_cast<int64_t>(group.size()));
    std::vector<std::string> rows{"  ID\tSTATUS\tPRI\tTITLE"};
    for (const Todo& t : group) {
      rows.push_back("  " + short8(t.id) + "\t" + statusLabel(t.status) + "\t" + priorityLabel(t.priority) + "\t" +
                     titleCell(t.title));
    }
    for (const std::string& line : go::AlignColumns(rows)) go::Printf("%s\n", line);
  }
  return {};
}

// Resolves the prefix, then sends a PATCH carrying only the new status; the confirmation prints
// the server's answer, not the typed prefix.
Status setStatus(const std::string& prefix, const std::string& status) {
  auto id = resolvePrefix(prefix);
  if (!id) return id.error();
  Json answer;
  if (Status s = todoJSON("PATCH", "/todos/" + api::PathEscape(*id), Json{{"status", status}}, &answer); !s) return s;
  // An answer that is not an object prints an empty id and status but still counts as success.
  const Todo t = answer.is_object() ? todoOf(answer) : Todo{};
  go::Printf("✓ %s → %s\n", short8(t.id), t.status);
  return {};
}

}  // namespace

// The bare group runs the same listing as list, with the same -p and -s filters.
void addTodosCommands(Command& root) {
  Command& todos = root.add({
      .use = "todos",
      .short_help = "Manage the project Todo backlog",
      .long_help = kTodosLong,
      .args = ArbitraryArgs,
      .flags = {flags::String("project", "Filter by project key (qov-cli, marketing-site, ...)").Short("p"),
                flags::String("status", "Filter by status (backlog | in_progress | done)").Short("s")},
      .run = [](Command& c, const Args&) { return runList(c); },
  });
  todos.add({
      .use = "list",
      .short_help = "List todos (filterable by --project / --status)",
      .args = ArbitraryArgs,
      .flags = {flags::String("project", "Filter by project key").Short("p"),
                flags::String("status", "Filter by status").Short("s")},
      .run = [](Command& c, const Args&) { return runList(c); },
  });
  todos.add({
      .use = "add <title>",
      .short_help = "Create a new todo",
      .args = MinimumNArgs(1),
      .flags = {flags::String("project", "Project key (required)").Short("p"),
                flags::String("notes", "Optional notes").Short("n"),
                flags::String("priority", "Priority: low | med | high | none", "none").Short("P")},
      .run = [](Command& c, const Args& args) -> Status {
        const std::string title = py::join(" ", args);
        const std::string project = c.GetString("project");
        // Checked here, before any request is made.
        if (project.empty()) return Error("--project (-p) is required");
        Json body{{"project_key", project}, {"title", title}};
        // Notes are sent only when given; priority is always sent, 0 for none or an unknown word.
        if (const std::string notes = c.GetString("notes"); !notes.empty()) body["notes"] = notes;
        body["priority"] = parsePriority(c.GetString("priority"));
        Json answer;
        if (Status s = todoJSON("POST", "/todos", body, &answer); !s) return s;
        const Todo t = answer.is_object() ? todoOf(answer) : Todo{};
        go::Printf("✓ Added %s [%s] %s\n", short8(t.id), t.project_key, t.title);
        return {};
      },
  });
  todos.add({
      .use = "done <id-prefix>",
      .short_help = "Mark a todo as done",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& args) { return setStatus(args[0], "done"); },
  });
  todos.add({
      .use = "status <id-prefix> <backlog|in_progress|done>",
      .short_help = "Set a todo's status",
      .args = ExactArgs(2),
      .run = [](Command&, const Args& args) -> Status {
        const std::string& status = args[1];
        // The status is checked before the prefix is resolved, so a wrong status costs no request.
        if (status != "backlog" && status != "in_progress" && status != "done") {
          return Error("status must be backlog | in_progress | done");
        }
        return setStatus(args[0], status);
      },
  });
  todos.add({
      .use = "rm <id-prefix>",
      .aliases = {"delete", "del"},
      .short_help = "Delete a todo",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& args) -> Status {
        auto id = resolvePrefix(args[0]);
        if (!id) return id.error();
        // No out pointer, so the DELETE's success body is not decoded.
        if (Status s = todoJSON("DELETE", "/todos/" + api::PathEscape(*id), std::nullopt, nullptr); !s) return s;
        // Prints the resolved id's first eight characters, not the prefix as typed.
        go::Printf("✓ Deleted %s\n", short8(*id));
        return {};
      },
  });
}

}  // namespace qov::cmd
