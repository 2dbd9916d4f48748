#include <filesystem>
#include <set>

#include "core/assistant/watchers/outside.h"
#include "core/byok/byok.h"
#include "core/key_inventory/key_inventory.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::key_inventory {

namespace {

namespace fs = std::filesystem;
using core::assistant::watchers::base_address;
using core::assistant::watchers::Outside;
using core::assistant::watchers::send_once;

struct Provider {
  const char* key;      // the key store's name
  const char* name;     // shown to the user
  const char* renew;    // where a new key is made
  const char* env;      // base address setting
  const char* base;     // its default
  const char* path;     // a cheap authenticated read
  const char* header;   // how the key is sent
  const char* prefix;   // before the key in that header
};

const std::vector<Provider>& providers() {
  static const std::vector<Provider> table = {
      {"claude_api_key", "Claude", "https://console.anthropic.com/settings/keys", "ANTHROPIC_BASE_URL",
       "https://api.anthropic.com", "/v1/models", "x-api-key", ""},
      {"openai_api_key", "OpenAI", "https://platform.openai.com/api-keys", "OPENAI_BASE_URL",
       "https://api.openai.com/v1", "/models", "Authorization", "Bearer "},
      {"elevenlabs_api_key", "ElevenLabs", "https://elevenlabs.io/app/settings/api-keys", "ELEVENLABS_BASE_URL",
       "https://api.elevenlabs.io", "/v1/user", "xi-api-key", ""},
  };
  return table;
}

const Provider* provider_of(const std::string& key) {
  for (const Provider& p : providers()) {
    if (key == p.key) return &p;
  }
  return nullptr;
}

fs::path store_file(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "data" / "key_inventory.json"; }

Json load(const sdk::ModuleContext& ctx) {
  auto text = qov::fs::read_file(store_file(ctx));
  Json v = text.ok() ? qov::parse_json(*text) : Json();
  if (v.is_discarded() || !v.is_object()) v = Json::object();
  if (!v.contains("checked") || !v["checked"].is_object()) v["checked"] = Json::object();
  if (!v.contains("seen") || !v["seen"].is_array()) v["seen"] = Json::array();
  return v;
}

void save(const sdk::ModuleContext& ctx, const Json& store) {
  std::error_code ec;
  fs::create_directories(store_file(ctx).parent_path(), ec);
  auto st = qov::fs::write_atomic(store_file(ctx), store.dump(1), 0600);
  if (!st.ok()) throw py::OSError("the key inventory could not be saved: " + st.error().message());
}

struct Shape {
  const char* provider;
  const char* risk;
  py::re::Pattern pattern;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = [] {
    std::vector<Shape> t;
    auto add = [&t](const char* provider, const char* risk, const char* re) {
      t.push_back({provider, risk, py::re::compile(re)});
    };
    add("anthropic", "high", R"(\bsk-ant-[A-Za-z0-9_\-]{20,})");
    add("openai", "high", R"(\bsk-(?!ant-)(?:proj-)?[A-Za-z0-9_\-]{20,})");
    add("stripe_secret", "high", R"(\b[sr]k_live_[0-9A-Za-z]{16,})");
    add("stripe_publishable", "low", R"(\bpk_live_[0-9A-Za-z]{16,})");
    add("aws_access", "high", R"(\bAKIA[0-9A-Z]{16}\b)");
    add("github_token", "high", R"(\bgh[pousr]_[A-Za-z0-9]{36,})");
    add("elevenlabs", "high", R"(\bsk_[0-9a-f]{48}\b)");
    add("slack_token", "high", R"(\bxox[baprs]-[0-9A-Za-z\-]{10,})");
    add("google_api", "low", R"(\bAIza[0-9A-Za-z_\-]{35})");
    return t;
  }();
  return table;
}

bool skipped_folder(const std::string& name) {
  static const std::set<std::string> skip = {".git", "node_modules", ".qov", "build", "dist", "vendor", "Pods",
                                             ".venv", "venv", "__pycache__", ".next", "DerivedData", ".gradle"};
  return skip.contains(name);
}

constexpr std::uintmax_t kLargestFile = 512 * 1024;

// The files git tracks in `project` (relative paths); empty when it is no repository.
std::set<std::string> tracked(const fs::path& project) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(project / ".git", ec)) return out;
  qov::proc::Options o;
  o.argv = {"git", "-C", project.string(), "ls-files", "-z"};
  o.scrub_secrets = true;
  o.timeout = std::chrono::seconds(20);
  auto r = qov::proc::run(o);
  if (!r.ok() || !r.value().success()) return out;
  for (const std::string& f : py::split(r.value().out, std::string("\0", 1))) {
    if (!f.empty()) out.insert(f);
  }
  return out;
}

void scan_project(const fs::path& project, Json& findings) {
  const std::set<std::string> in_git = tracked(project);
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(project, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code kind_ec;
    if (e.is_symlink(kind_ec)) continue;
    if (e.is_directory(kind_ec)) {
      if (skipped_folder(e.path().filename().string())) it.disable_recursion_pending();
      continue;
    }
    if (e.is_regular_file(kind_ec) && e.file_size(kind_ec) <= kLargestFile) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto text = qov::fs::read_file(file);
    if (!text.ok() || text->find('\0') != std::string::npos) continue;
    const std::string rel = file.lexically_relative(project).generic_string();
    int64_t line_no = 0;
    for (const std::string& line : py::split(*text, "\n")) {
      ++line_no;
      for (const Shape& s : shapes()) {
        auto m = s.pattern.search(line);
        if (!m) continue;
        findings.push_back({{"risk", s.risk},
                            {"provider", s.provider},
                            {"project", project.filename().string()},
                            {"file", rel},
                            {"line", line_no},
                            {"in_git", in_git.contains(rel)},
                            {"id", qov::fs::sha256_hex(project.filename().string() + "\n" + rel + "\n" + s.provider +
                                                       "\n" + fingerprint(m->group(0)))}});
      }
    }
  }
}

}  // namespace

std::string fingerprint(const std::string& value) { return qov::fs::sha256_hex(value).substr(0, 16); }

Json check(const sdk::ModuleContext& ctx) {
  Json store = load(ctx);
  Json checked = Json::object();
  for (const std::string& name : core::byok::stored_keys(ctx)) {
    const Provider* p = provider_of(name);
    if (p == nullptr) continue;
    const std::string value = core::byok::resolve_key(ctx, "", name);
    if (value.empty()) continue;
    qov::http::Request req;
    req.url = base_address(p->env, p->base) + p->path;
    req.headers = {{p->header, std::string(p->prefix) + value}};
    if (std::string(p->key) == "claude_api_key") req.headers.emplace_back("anthropic-version", "2023-06-01");
    Outside answer = send_once(std::move(req), std::chrono::seconds(20), true);
    std::string status = "ok", detail;
    if (!answer.body) {
      const bool refused = answer.error == "HTTP 401" || answer.error == "HTTP 403";
      status = refused ? "rejected" : "unchecked";
      detail = refused ? std::string(p->name) + " refused this key (" + answer.error + ")"
                       : "Could not reach " + std::string(p->name) + " (" + answer.error + ")";
    }
    checked[name] = {{"fingerprint", fingerprint(value)}, {"status", status}, {"detail", detail}};
  }
  store["checked"] = checked;
  save(ctx, store);
  return {{"checked", checked.size()}};
}

Json inventory(const sdk::ModuleContext& ctx) {
  const Json store = load(ctx);
  Json keys = Json::array();
  int64_t ok = 0, failing = 0;
  for (const std::string& name : core::byok::stored_keys(ctx)) {
    const std::string value = core::byok::resolve_key(ctx, "", name);
    if (value.empty()) continue;
    const Provider* p = provider_of(name);
    const std::string fp = fingerprint(value);
    std::string status = "unchecked", detail;
    if (auto c = store["checked"].find(name); c != store["checked"].end() && c->value("fingerprint", "") == fp) {
      status = c->value("status", "unchecked");
      detail = c->value("detail", "");
    }
    if (status == "ok") ++ok;
    if (status == "rejected") ++failing;
    keys.push_back({{"name", p != nullptr ? p->name : name},
                    {"fingerprint", fp},
                    {"project", ""},
                    {"status", status},
                    {"detail", detail},
                    {"renew", p != nullptr ? p->renew : ""},
                    {"expires", ""}});
  }
  return {{"keys", keys},
          {"summary", {{"ok", ok}, {"failing", failing}, {"expiring", 0}, {"in_code", store["seen"].size()}}}};
}

std::optional<int64_t> _days(const sdk::ModuleContext& ctx, const Json& expires) {
  if (!expires.is_string()) return std::nullopt;
  try {
    const py::DateTime when = py::fromisoformat(py::strip(expires.get<std::string>()));
    const double now = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
    const py::DateTime today = py::fromtimestamp(now);
    py::DateTime a = today, b = when.without_zone();
    for (py::DateTime* d : {&a, &b}) d->hour = d->minute = d->second = d->microsecond = 0;
    return static_cast<int64_t>(std::llround((b - a) / 86400.0));
  } catch (const py::Exception&) {
    return std::nullopt;
  }
}

Json scan_root(const sdk::ModuleContext& ctx, const std::string& root) {
  Json findings = Json::array();
  std::error_code ec;
  std::vector<fs::path> projects;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec) && !skipped_folder(it->path().filename().string())) {
      projects.push_back(it->path());
    }
  }
  std::sort(projects.begin(), projects.end());
  for (const fs::path& p : projects) scan_project(p, findings);
  Json store = load(ctx);
  std::set<std::string> seen;
  for (const Json& s : store["seen"]) {
    if (s.is_string()) seen.insert(s.get<std::string>());
  }
  Json fresh = Json::array();
  for (Json& f : findings) {
    const std::string id = f["id"];
    f.erase("id");
    if (seen.insert(id).second) {
      fresh.push_back(f);
      store["seen"].push_back(id);
    }
  }
  save(ctx, store);
  return {{"findings", findings}, {"new_findings", fresh}};
}

Json scan(const sdk::ModuleContext& ctx) {
  const Json root = sdk::import_function("core.assistant.service", "workspaces_root")(sdk::Args{});
  if (!root.is_string()) throw py::TypeError("workspaces_root gave a " + sdk::py_type_name(root) + ", not a path");
  return scan_root(ctx, root.get<std::string>());
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.key_inventory",
          {
              def("check", &check),
              def("inventory", &inventory),
              def("_days", &_days, arg("expires")),
              def("scan", &scan),
          },
          nullptr,
          nullptr};
}

}  // namespace core::key_inventory
