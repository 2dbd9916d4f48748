// Permission classes, the deny rules, the declared class and the tool's description.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/assistant/request_class/request_class.h"
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::tool_catalog {

namespace {

// Every pattern ignores case, and search finds it anywhere in the text.
py::re::Pattern expr(const char* pattern) { return py::re::compile(pattern, py::re::I); }

// Applied only to non-GET paths; the `\b` after /keys and /connection lets "/keys" and "/keys/x"
// match but not "/keysets".
const py::re::Pattern& DENY_PATH_RE() {
  static const py::re::Pattern re = expr(
      R"(secret|token|password|keychain|credential|/keys\b|connect-apple-id|/connection\b|test-connection|/repo/(dis)?connect|webhook|/login|/register|/refresh)");
  return re;
}
// A GET that shows keys, webhooks or a connection reveals what its POST twin would set.
const py::re::Pattern& DENY_GET_RE() {
  static const py::re::Pattern re =
      expr(R"(secret|token|password|keychain|credential|/keys\b|webhook|/connection\b)");
  return re;
}
// The word boundaries keep near misses out: "/post" matches but "/posts" does not.
const py::re::Pattern& OUTWARD_RE() {
  static const py::re::Pattern re = expr(
      R"(deploy|publish|/post\b|submit|/send|upload|/push\b|invite|checkout|release|/ship/|testflight|/notifications?/test|/email/send)");
  return re;
}
const py::re::Pattern& OUTWARD_DOC_RE() {
  static const py::re::Pattern re = expr(R"(\boutward\b)");
  return re;
}
// Tried before SPEND_RE, so "/render/estimate" stays "write"; the `$`-anchored gamedev paths match
// only when the path ends there.
const py::re::Pattern& NOT_SPEND_RE() {
  static const py::re::Pattern re = expr(
      R"(dry-run|/rd-cost|/measure\b|/estimate|/gamedev/\{project\}/concept/from-prompt$|/gamedev/\{project\}/pipeline/run$|/gamedev/\{project\}/anim-studio/preview$|/gamedev/\{project\}/concept/to-asset$)");
  return re;
}
// Stems match by substring: "generat" covers generate and generation, "anima" covers animate and
// animation.
const py::re::Pattern& SPEND_RE() {
  static const py::re::Pattern re = expr(
      R"(generat|render|/fire\b|regenerate|anima|/train\b|/rl/train|convert|research|creative|/tts\b|/stt\b|inpaint|/forge/run|reference-generate|/birth\b|/script\b|storyboard|optimize-prompt|/suggest/|/meetings/.+/run|/reports/.+/run|aso-audit/run|/pixel/animate|from-prompt|to-asset|/image-to-code/)");
  return re;
}
const py::re::Pattern& SPEND_DOC_RE() {
  // The lookbehinds skip "no spend", "without spend", "never spend", "no paid" and "unpaid"; "Uses
  // credits" or "costs money" in the text still means spend.
  static const py::re::Pattern re = expr(
      R"((?<!\bno )(?<!\bwithout )(?<!\bnever )\bspend\b|(?<!\bno )(?<!\bun)\bpaid\b|\bcosts? money\b|\bcredits?\b|\bbillable\b)");
  return re;
}

const std::set<OpKey>& DENY_EXACT() {
  // Keyed by the lower-case method, unlike CORRECTIONS, which uses upper case.
  static const std::set<OpKey> pairs = {{"post", "/gamedev/providers/{provider_id}/run"}};
  return pairs;
}

const std::vector<std::string>& DENY_PREFIXES() {
  // A prefix denies the path itself and anything under "<prefix>/", so "/admin/x" is denied but
  // "/administrator" is not.
  static const std::vector<std::string> prefixes = {"/auth",       "/config",     "/assistant",
                                                    "/voice/sessions", "/run-task", "/tools/run",
                                                    "/gamedev/mcp", "/workers/pair", "/admin"};
  return prefixes;
}

const std::map<OpKey, std::string>& CORRECTIONS_INDEX() {
  // Built from CORRECTIONS on first use; if a key were repeated, the map's range constructor would
  // keep the first row.
  static const std::map<OpKey, std::string> index(CORRECTIONS().begin(), CORRECTIONS().end());
  return index;
}

void require_mapping(const Json& value, const char* name) {
  if (!value.is_object()) sdk::raise_argument_type(name, "dict", value);
}

// A member's text, or empty text when it is absent, null, false, zero or empty (Python's `op.get(k) or ""`).
std::string text_or_empty(const Json& op, const char* key) {
  auto it = op.find(key);
  if (it == op.end() || !sdk::py_truth(*it)) return {};
  if (it->is_string()) return it->get<std::string>();
  // A truthy non-text value becomes its JSON text.
  return py::json::dumps(*it);
}

// The operation text the classifier searches: summary, one blank, description.
std::string op_text(const Json& op) { return text_or_empty(op, "summary") + " " + text_or_empty(op, "description"); }

// A mapping member, or an empty mapping when it is absent, null or empty.
const Json& member_or_empty(const Json& parent, const char* key) {
  static const Json empty = Json::object();
  if (!parent.is_object()) return empty;
  auto it = parent.find(key);
  if (it == parent.end() || !sdk::py_truth(*it)) return empty;
  return *it;
}

}  // namespace

const std::vector<std::string>& PERMISSION_CLASSES() {
  static const std::vector<std::string> classes = {"read", "write", "spend", "outward", "destructive"};
  return classes;
}

const std::set<std::string>& GATED() {
  static const std::set<std::string> gated = {"spend", "outward", "destructive"};
  return gated;
}

// True only for spend, outward and destructive; read, write and DENY are not gated.
bool is_gated(const std::string& cls) { return GATED().count(cls) != 0; }

const std::string& APPROVAL_NOTE() {
  static const std::string note =
      " REQUIRES THE USER'S APPROVAL: the first call does not run \u2014 it returns an approval_id. Tell the user "
      "what you want to do and stop; when they approve, call again with the same arguments plus approval_id.";
  return note;
}

const std::vector<std::pair<OpKey, std::string>>& CORRECTIONS() {
  // Keyed by upper-case method and path; these rows override the manifest and the classifier, and
  // a DENY row keeps the operation out of every catalog.
  static const std::vector<std::pair<OpKey, std::string>> rows = {
      {{"POST", "/runtime/gates/resolve/{request_id}"}, DENY},
      {{"PUT", "/runtime/gates/{project_id}/{gate_type}"}, DENY},
      {{"POST", "/skills"}, DENY},
      {{"PUT", "/skills/{skill_id}"}, DENY},
      {{"POST", "/runtime/lessons/{project_id}"}, DENY},
      {{"GET", "/stripe/projects/{pid}/config"}, DENY},
      {{"POST", "/stripe/projects/{pid}/config"}, DENY},
      {{"GET", "/webhooks/projects/{pid}/config"}, DENY},
      {{"POST", "/env/projects/{pid}/import"}, DENY},
      {{"POST", "/social/accounts"}, DENY},
      {{"POST", "/social/accounts/connect"}, DENY},
      {{"POST", "/social/accounts/{account_id}/check"}, DENY},
      {{"GET", "/github/connection"}, DENY},
      {{"POST", "/firebase/projects/{pid}/config"}, DENY},
      {{"POST", "/store/play/projects/{pid}/config"}, DENY},
      {{"POST", "/supabase/projects/{project_id}/config"}, DENY},
      {{"POST", "/data-collection/sync/enabled"}, DENY},
      {{"PUT", "/notifications/settings"}, DENY},
      {{"POST", "/supabase/projects/{project_id}/sql"}, "destructive"},
      {{"POST", "/supabase/projects/{project_id}/query/update"}, "outward"},
      {{"POST", "/supabase/projects/{project_id}/query/insert"}, "outward"},
      {{"POST", "/supabase/projects/{project_id}/rpc"}, "outward"},
      {{"POST", "/supabase/projects/{project_id}/storage/buckets"}, "outward"},
      {{"POST", "/data-collection/sync"}, "outward"},
      {{"POST", "/marketing/appstore/metadata"}, "spend"},
      {{"POST", "/campaigns/{app_name}/email"}, "outward"},
      {{"POST", "/github/pr"}, "outward"},
      {{"POST", "/github/setup/{project_id}"}, "outward"},
      {{"POST", "/git/remote"}, "outward"},
      {{"POST", "/git/pull"}, "outward"},
      {{"POST", "/stripe/projects/{pid}/customers"}, "outward"},
      {{"POST", "/stripe/projects/{pid}/prices"}, "outward"},
      {{"POST", "/stripe/projects/{pid}/products"}, "outward"},
      {{"POST", "/tools/share"}, "outward"},
      {{"POST", "/dependencies/install"}, "outward"},
      {{"POST", "/dependencies/install/everything"}, "outward"},
      {{"POST", "/dependencies/install/{platform}"}, "outward"},
      {{"POST", "/gallery/import-from-appstore"}, "outward"},
      {{"POST", "/supabase/projects/{project_id}/query/delete"}, "destructive"},
      {{"POST", "/upstash/projects/{pid}/delete"}, "destructive"},
      {{"POST", "/projects/{project_id}/checkpoints/{cp_id}/restore"}, "destructive"},
      {{"POST", "/teams/{project_id}/reset"}, "destructive"},
      {{"POST", "/gamedev/{project}/flow/edge/delete"}, "destructive"},
      {{"POST", "/gamedev/{project}/flow/node/delete"}, "destructive"},
      {{"POST", "/gamedev/{project}/pipeline/edge/delete"}, "destructive"},
      {{"POST", "/gamedev/{project}/pipeline/step/delete"}, "destructive"},
      {{"POST", "/vesper/start"}, "spend"},
      {{"POST", "/rl/scheduler/start"}, "spend"},
  };
  return rows;
}

std::optional<std::string> declared_class(const std::string& method, const std::string& path, const Json& op,
                                          const Json* manifest) {
  require_mapping(op, "op");
  if (manifest != nullptr && !manifest->is_null()) require_mapping(*manifest, "manifest");
  // Precedence: a valid x-qov-permission value wins, an unknown one is ignored, then corrections,
  // then the classifier when there is no manifest, else the manifest's entry.
  auto key = op.find("x-qov-permission");
  if (key != op.end() && key->is_string()) {
    const std::string v = key->get<std::string>();
    if (v == DENY) return v;
    for (const auto& c : PERMISSION_CLASSES()) {
      if (v == c) return v;
    }
  }
  const std::string upper = py::upper(method);
  auto row = CORRECTIONS_INDEX().find({upper, path});
  if (row != CORRECTIONS_INDEX().end()) return row->second;
  if (manifest == nullptr || manifest->is_null()) return permission_class(method, path, op);
  const std::string member = upper + " " + path;
  auto it = manifest->find(member);
  // An entry that is missing or null counts as undeclared; a text entry is returned without
  // checking it against PERMISSION_CLASSES.
  if (it == manifest->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw py::TypeError("the manifest's entry for '" + member + "' must be str, not " + sdk::py_type_name(*it));
  }
  return it->get<std::string>();
}

std::string permission_class(const std::string& method, const std::string& path, const Json& op) {
  require_mapping(op, "op");
  const std::string m = py::lower(method);
  // The method alone settles DELETE and GET; for other methods outward outranks the not-spend
  // list, which outranks spend, so POST "/deploy/render" is outward.
  if (m == "delete") return "destructive";
  if (m == "get") return "read";
  const std::string text = op_text(op);
  if (OUTWARD_RE().search(path) || OUTWARD_DOC_RE().search(text)) return "outward";
  if (NOT_SPEND_RE().search(path)) return "write";
  if (SPEND_RE().search(path) || SPEND_DOC_RE().search(text)) return "spend";
  return "write";
}

std::optional<std::string> denied_reason(const std::string& method, const std::string& path, const Json& op) {
  require_mapping(op, "op");
  const std::string m = py::lower(method);
  // Checked in order: the exact pairs, the prefixes, the credential paths for writes, the
  // credential paths for reads, then the body's media type.
  if (DENY_EXACT().count({m, path}) != 0) return "recurses into another model";
  for (const auto& prefix : DENY_PREFIXES()) {
    if (path == prefix || py::startswith(path, prefix + "/")) return prefix + " is never exposed to a model";
  }
  if (m != "get" && DENY_PATH_RE().search(path)) return "sets or reveals credentials / inbound webhook";
  if (m == "get" && DENY_GET_RE().search(path)) return "reveals credentials";
  const Json& content = member_or_empty(member_or_empty(op, "requestBody"), "content");
  // Only a non-empty content mapping without application/json denies, for example
  // multipart/form-data alone; an absent body or empty content passes.
  if (!content.empty() && content.is_object() && !content.contains("application/json")) {
    return "non-JSON body (file upload) \u2014 not callable as a tool";
  }
  return std::nullopt;
}

std::string _description(const Json& op, const std::string& cls, const std::string& method, const std::string& path) {
  require_mapping(op, "op");
  const std::string summary = text_or_empty(op, "summary");
  // Splitting with no separator collapses runs of whitespace before the cut to 220, so " Shows\n
  // all " becomes "Shows all".
  const std::string description = py::cut(py::join(" ", py::split(text_or_empty(op, "description"))), 220);
  // With class "read" and summary "List items" this gives "[read] List items. Shows all"; strip
  // trims only the ends.
  std::string out = py::strip("[" + cls + "] " + summary + ". " + description);
  // An empty path skips the request-class note.
  if (!path.empty()) out += request_class::free_note(method, path);
  if (is_gated(cls)) out += APPROVAL_NOTE();
  return out;
}

std::filesystem::path manifest_file() {
  // The server folder holds the module tree's shipped files: <prefix>/share/qov/server beside <prefix>/bin in the
  // build and install trees, or two levels above the program (bin/<os>-<arch>/) in a release archive.
  const std::filesystem::path relative = "core/assistant/tool_catalog/mcp_permissions.json";
  const std::filesystem::path program = qov::fs::own_program();
  // With no known program path, the relative path is resolved against the working directory.
  if (program.empty()) return relative;
  const std::filesystem::path dir = program.parent_path();
  const std::filesystem::path installed = dir.parent_path() / "share" / "qov" / "server" / relative;
  const std::filesystem::path archive = dir.parent_path().parent_path() / relative;
  std::error_code ec;
  // The archive location is used only when the installed file is absent and the archive file
  // exists; otherwise the installed path is answered even if it is missing.
  if (!std::filesystem::exists(installed, ec) && std::filesystem::exists(archive, ec)) return archive;
  return installed;
}

Json read_manifest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An unopenable file, a read error, bytes that are not UTF-8 or JSON that does not parse all
  // give an empty mapping, which declares nothing.
  if (!in) return Json::object();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Json::object();
  const std::string bytes = buf.str();
  if (!py::is_valid_utf8(bytes)) return Json::object();
  Json value;
  try {
    value = py::json::loads(bytes);
  } catch (const std::exception&) {
    return Json::object();
  }
  // JSON null passes through and build_catalog treats it as empty; any other non-mapping raises.
  if (value.is_object() || value.is_null()) return value;
  throw py::TypeError("the manifest must be a dict, not " + sdk::py_type_name(value));
}

Json _manifest() { return read_manifest(manifest_file()); }

}  // namespace core::assistant::tool_catalog
