// The profile subcommands of `qov projects`: show or change a project's profile, its locks and hub, the projects a
// module can work on, the taxonomy, importing a folder and bulk profiles. Each prints the server's answer whole.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/helpers.h"
#include "internal/api/client.h"
#include "internal/api/operation.h"
#include "lib/go/fmt.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"

namespace qov::cmd {

namespace {

constexpr const char* kProfileLong =
    "Show a project's profile and which modules fit it; with any flag, change the profile.\n"
    "\n"
    "Examples:\n"
    "  qov projects profile 3\n"
    "  qov projects profile 3 --kind game --platforms ios,macos --engine godot\n"
    "  qov projects profile 3 --status archived";

constexpr const char* kImportLong =
    "Register an existing folder as a project.\n"
    "With --detect nothing is registered: the folder is read to suggest its kind, platforms and engine.\n"
    "\n"
    "Examples:\n"
    "  qov projects import ~/code/shop --detect\n"
    "  qov projects import ~/code/shop --name Shop --kind site --platforms web --engine nextjs";

// A project id by the whole-number parse.
Result<int64_t> projectID(const std::string& text) {
  // Any text go::Atoi rejects, such as "3a", becomes "invalid project ID: 3a".
  auto n = go::Atoi(text);
  if (!n) return Error(go::Sprintf("invalid project ID: %s", text));
  return *n;
}

// The comma list as texts, each trimmed, empty pieces dropped; nothing when nothing remains (sent as null).
Json splitList(const std::string& text) {
  Json out = Json::array();
  size_t start = 0;
  // Using <= lets the piece after the last comma be read. For "a," the second pass reads an empty
  // piece at 2, then start becomes 3 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = go::TrimSpace(std::string_view(text).substr(start, end - start));
    if (!piece.empty()) out.push_back(piece);
    start = end + 1;
  }
  // " ios, ,macos " gives ["ios","macos"], while "" or ",," gives null rather than an empty array.
  return out.empty() ? Json(nullptr) : out;
}

Status sendAndPrint(const api::Request& request) {
  auto b = backend();
  if (!b) return b.error();
  // AnyValue accepts any JSON answer, and it is printed whole.
  auto answer = api::Send(b->client, request, api::AnyValue());
  if (!answer) return answer.error();
  printJSON(*answer);
  return {};
}

Status getAndPrint(const std::string& path) { return sendAndPrint(api::Request::Get(path)); }

Status profile(Command& c, const Args& args) {
  auto id = projectID(args[0]);
  if (!id) return id.error();
  Json body = Json::object();
  if (!c.GetString("kind").empty()) body["kind"] = c.GetString("kind");
  // Changed rather than emptiness is tested, so an explicit empty --platforms still sends
  // platforms as null.
  if (c.Changed("platforms")) body["platforms"] = splitList(c.GetString("platforms"));
  if (!c.GetString("engine").empty()) body["engine"] = c.GetString("engine");
  if (!c.GetString("status").empty()) body["status"] = c.GetString("status");
  const std::string path = api::PathOf("/projects/{}/profile", *id);
  // With no member set this is a read (GET); otherwise a PUT carrying only the members given.
  if (body.empty()) return getAndPrint(path);
  return sendAndPrint(api::Request::Put(path, body));
}

Status importFolder(Command& c, const Args& args) {
  auto b = backend();
  if (!b) return b.error();
  Result<Json> answer = Json();
  // --detect sends only the path and ignores every other flag.
  if (c.GetBool("detect")) {
    answer = api::Send(b->client, api::Request::Post("/projects/import/detect", Json{{"path", args[0]}}),
                       api::AnyValue());
  } else {
    if (c.GetString("name").empty()) return Error("--name is required (or use --detect)");
    // platforms is always sent, as null when the flag is empty or absent.
    Json body{{"path", args[0]}, {"name", c.GetString("name")}, {"platforms", splitList(c.GetString("platforms"))}};
    // kind, engine and description are added only when non-empty.
    for (const char* key : {"kind", "engine", "description"}) {
      if (!c.GetString(key).empty()) body[key] = c.GetString(key);
    }
    answer = api::Send(b->client, api::Request::Post("/projects/import", body), api::AnyValue());
  }
  if (!answer) return answer.error();
  printJSON(*answer);
  return {};
}

Status bulkProfile(Command& c, const Args&) {
  Json ids = Json::array();
  const Json pieces = splitList(c.GetString("ids"));
  // splitList returns null when nothing remains, so an empty array stands in for the loop.
  for (const auto& piece : pieces.is_array() ? pieces : Json::array()) {
    // The first id that fails to parse stops the command before any request is made.
    auto id = projectID(piece.get<std::string>());
    if (!id) return id.error();
    ids.push_back(*id);
  }
  // An absent --ids, or one holding only commas and blanks, ends here.
  if (ids.empty()) return Error("--ids is required");
  Json body{{"seq_ids", ids}};
  if (!c.GetString("kind").empty()) body["kind"] = c.GetString("kind");
  if (c.Changed("platforms")) body["platforms"] = splitList(c.GetString("platforms"));
  if (!c.GetString("status").empty()) body["status"] = c.GetString("status");
  // A size of 1 means only seq_ids is present, so no profile field was given.
  if (body.size() == 1) return Error("nothing to set: give --kind, --platforms or --status");
  return sendAndPrint(api::Request::Post("/projects/bulk-profile", body));
}

// PathOf fills the {} in format with the id, so lock 3 becomes "/projects/3/lock".
Status withProjectID(const Args& args, const char* format) {
  auto id = projectID(args[0]);
  if (!id) return id.error();
  return getAndPrint(api::PathOf(format, *id));
}

}  // namespace

// Adds these rows to the projects command the caller passes in.
void addProjectAxesCommands(Command& projects) {
  projects.add({
      .use = "profile <project-id>",
      .short_help = "Show a project's profile, or change it with --kind/--platforms/--engine/--status",
      .long_help = kProfileLong,
      .args = ExactArgs(1),
      .flags = {flags::String("kind", "app | game | web | \u2026  (see: qov projects taxonomy)"),
                flags::String("platforms", "Comma-separated, e.g. ios,macos"),
                flags::String("engine", "e.g. godot, unity, swiftui"), flags::String("status", "e.g. active, archived")},
      .run = profile,
  });
  projects.add({
      .use = "lock <project-id>",
      .short_help = "Which modules the project's profile allows, and why the others are locked",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) { return withProjectID(a, "/projects/{}/lock"); },
  });
  projects.add({
      .use = "hub <project-id>",
      .short_help = "The product hub: identity and each tab's records for this project",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) { return withProjectID(a, "/projects/{}/hub"); },
  });
  projects.add({
      .use = "compatible --module <id>",
      .short_help = "The projects a module can work on",
      .flags = {flags::String("module", "Module id")},
      .run = [](Command& c, const Args&) -> Status {
        const std::string module = c.GetString("module");
        if (module.empty()) return Error("--module is required");
        // The module id is query-escaped, so characters such as & stay inside the module value.
        return getAndPrint("/projects/compatible?module=" + api::QueryEscape(module));
      },
  });
  projects.add({
      .use = "taxonomy",
      .short_help = "The valid kinds, platforms, engines and statuses",
      .run = [](Command&, const Args&) { return getAndPrint("/projects/taxonomy"); },
  });
  projects.add({
      .use = "import <path>",
      .short_help = "Register an existing folder as a project (--detect: only suggest its profile)",
      .long_help = kImportLong,
      .args = ExactArgs(1),
      .flags = {flags::String("name", "Project name"), flags::String("kind", "Kind"),
                flags::String("platforms", "Comma-separated platforms"), flags::String("engine", "Engine"),
                flags::String("description", "Description"),
                flags::Bool("detect", "Only suggest the profile; register nothing")},
      .run = importFolder,
  });
  // The ids go in as seq_ids after each is parsed by projectID.
  projects.add({
      .use = "bulk-profile --ids 1,2,3 [--kind \u2026] [--platforms \u2026] [--status \u2026]",
      .short_help = "Set one kind/platforms/status on many projects",
      .flags = {flags::String("ids", "Comma-separated project ids"), flags::String("kind", "Kind"),
                flags::String("platforms", "Comma-separated platforms"), flags::String("status", "Status")},
      .run = bulkProfile,
  });
}

}  // namespace qov::cmd
