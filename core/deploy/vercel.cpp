// Vercel through its REST API: a deploy of the project's web files (sent inline), the project's recent deploys,
// and its custom domain.
#include <filesystem>

#include "core/db/models/config_values.h"
#include "core/db/models/models.h"
#include "core/deploy/deploy.h"
#include "lib/fs.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/url.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::deploy {

namespace {

constexpr size_t kMaxDeployBytes = size_t{50} << 20;
constexpr size_t kMaxDeployFiles = 5000;

struct Answer {
  int status = 0;
  Json body;
  std::string failure;  // set when no answer came
  bool ok() const { return failure.empty() && status >= 200 && status < 300; }
  // Vercel's own sentence ({"error": {"message"}}), else the status.
  std::string said() const {
    if (!failure.empty()) return "Vercel could not be reached: " + failure;
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].contains("message") && body["error"]["message"].is_string()) {
      return body["error"]["message"].get<std::string>();
    }
    return "Vercel answered HTTP " + std::to_string(status);
  }
};

Answer call(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& body,
            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const std::string url = _base(ctx, "vercel_base_url", "https://api.vercel.com") + path;
  auto u = qov::http::parse_url(url);
  if (!u || !(u->scheme == "https" || qov::http::is_loopback_host(u->host))) {
    throw py::ValueError("refusing to send the Vercel token to " + url);
  }
  qov::http::Request req;
  req.method = method;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + _credential(ctx, "vercel_token")},
                 {"Content-Type", "application/json"}};
  if (!body.is_null()) req.body = body.dump();
  req.timeout = timeout;
  auto r = qov::http::Transport::instance().send_direct(req);
  Answer a;
  if (!r) {
    a.failure = r.error().message();
    return a;
  }
  a.status = r->status;
  try {
    a.body = r->body.empty() ? Json() : Json::parse(r->body);
  } catch (const std::exception&) {
    a.body = nullptr;
  }
  return a;
}

std::string slug(const std::string& name, int64_t project_id) {
  std::string out;
  for (char ch : py::lower(name)) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (keep) out.push_back(ch);
    else if (!out.empty() && out.back() != '-') out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 90) out.resize(90);
  return out.empty() ? "qov-project-" + std::to_string(project_id) : out;
}

std::string vercel_project(const sdk::ModuleContext& ctx, int64_t project_id) {
  std::string name = _setting(ctx, project_id, "vercel_project");
  if (!name.empty()) return name;
  auto p = core::db::models::get_project(*ctx.database(), project_id);
  if (!p) throw py::KeyError("Project " + std::to_string(project_id) + " not found.");
  return slug(p->name, project_id);
}

std::string checked_domain(const std::string& domain) {
  const std::string d = py::lower(py::strip(domain));
  if (!py::re::fullmatch(R"(([a-z0-9]([a-z0-9\-]{0,61}[a-z0-9])?\.)+[a-z]{2,63})", d)) {
    throw py::ValueError("'" + domain + "' is not a domain name.");
  }
  return d;
}

Json no_token() {
  return {{"success", false}, {"message", "Vercel is not set up: qov deploy credentials set --vercel-token <token>."}};
}

bool is_web(const core::db::models::Project& p) {
  const std::string type = py::lower(p.project_type);
  return type.empty() || type == "web" || type == "website" || type == "webapp" || type == "web_app";
}

}  // namespace

Json vercel_status(const sdk::ModuleContext& ctx, int64_t project_id) {
  _require_project(ctx, project_id);
  Json out = {{"configured", !_credential(ctx, "vercel_token").empty()}};
  const std::string domain = _setting(ctx, project_id, "vercel_domain");
  if (!domain.empty()) out["custom_domain"] = domain;
  Json recent = Json::array();
  if (out["configured"].get<bool>() && !_setting(ctx, project_id, "vercel_project").empty()) {
    Answer a = call(ctx, "GET",
                    "/v6/deployments?app=" + py::quote_plus(vercel_project(ctx, project_id)) + "&limit=5", nullptr);
    if (!a.ok()) throw py::RuntimeError(a.said());
    if (a.body.contains("deployments") && a.body["deployments"].is_array()) {
      for (const Json& d : a.body["deployments"]) {
        auto text = [&](const char* k) {
          if (!d.contains(k)) return std::string();
          return d[k].is_string() ? d[k].get<std::string>() : d[k].dump();
        };
        std::string url = text("url");
        if (!url.empty() && !url.starts_with("http")) url = "https://" + url;
        recent.push_back({{"id", text("uid")}, {"url", url}, {"state", d.contains("state") ? text("state") : text("readyState")},
                          {"created", text("created")}});
      }
    }
  }
  out["recent_deployments"] = recent;
  return out;
}

Json vercel_deploy(const sdk::ModuleContext& ctx, int64_t project_id) {
  _require_project(ctx, project_id);
  if (_credential(ctx, "vercel_token").empty()) return no_token();
  auto p = core::db::models::get_project(*ctx.database(), project_id);
  if (!is_web(*p)) {
    return {{"success", false},
            {"message", "Vercel takes web projects (React, Next.js, Vue, Svelte, Angular or HTML); this one is " +
                            p->project_type + "."}};
  }
  const std::string folder = _output_folder(ctx, project_id);
  Json files = Json::array();
  size_t total = 0;
  const auto names = _published_files(folder);
  if (names.empty()) return {{"success", false}, {"message", "The project's folder has no files to deploy."}};
  if (names.size() > kMaxDeployFiles) {
    return {{"success", false}, {"message", "Too many files to deploy (" + std::to_string(names.size()) + ")."}};
  }
  for (const std::string& rel : names) {
    auto data = qov::fs::read_file(std::filesystem::path(folder) / rel);
    if (!data) throw py::OSError(data.error().message());
    total += data->size();
    if (total > kMaxDeployBytes) return {{"success", false}, {"message", "The files come to more than 50 MB."}};
    files.push_back({{"file", rel}, {"data", qov::fs::base64_encode(*data)}, {"encoding", "base64"}});
  }
  const std::string name = vercel_project(ctx, project_id);
  Answer a = call(ctx, "POST", "/v13/deployments?skipAutoDetectionConfirmation=1",
                  {{"name", name},
                   {"files", files},
                   {"target", "production"},
                   {"projectSettings", {{"framework", nullptr}}}},
                  std::chrono::minutes(10));
  if (!a.ok()) return {{"success", false}, {"message", a.said()}};
  core::db::models::set_project_config(*ctx.database(), std::to_string(project_id), "deploy_vercel_project", name);
  Json out = {{"success", true}, {"message", "Deployed " + name + " to Vercel"}};
  std::string url = a.body.value("url", std::string());
  if (!url.empty()) out["url"] = url.starts_with("http") ? url : "https://" + url;
  if (a.body.contains("id") && a.body["id"].is_string()) out["deployment_id"] = a.body["id"];
  if (a.body.contains("inspectorUrl") && a.body["inspectorUrl"].is_string()) out["inspect_url"] = a.body["inspectorUrl"];
  return out;
}

Json vercel_set_domain(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& domain) {
  _require_project(ctx, project_id);
  const std::string d = checked_domain(domain);
  if (_credential(ctx, "vercel_token").empty()) {
    Json out = no_token();
    out["verified"] = false;
    return out;
  }
  Answer a = call(ctx, "POST", "/v10/projects/" + py::quote(vercel_project(ctx, project_id), "") + "/domains",
                  {{"name", d}});
  if (!a.ok()) return {{"success", false}, {"message", a.said()}, {"verified", false}};
  core::db::models::set_project_config(*ctx.database(), std::to_string(project_id), "deploy_vercel_domain", d);
  const bool verified = a.body.value("verified", false);
  std::string message = "Domain " + d + " added";
  if (!verified && a.body.contains("verification") && a.body["verification"].is_array()) {
    std::vector<std::string> records;
    for (const Json& v : a.body["verification"]) {
      records.push_back(v.value("type", std::string()) + " " + v.value("domain", std::string()) + " " +
                        v.value("value", std::string()));
    }
    if (!records.empty()) message += "; add the DNS record" + std::string(records.size() > 1 ? "s " : " ") + py::join(", ", records);
  }
  return {{"success", true}, {"message", message}, {"domain", d}, {"verified", verified}};
}

Json vercel_remove_domain(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& domain) {
  _require_project(ctx, project_id);
  const std::string d = checked_domain(domain);
  if (_credential(ctx, "vercel_token").empty()) return no_token();
  Answer a = call(ctx, "DELETE",
                  "/v9/projects/" + py::quote(vercel_project(ctx, project_id), "") + "/domains/" + py::quote(d, ""),
                  nullptr);
  if (!a.ok() && a.status != 404) throw py::RuntimeError(a.said());
  if (_setting(ctx, project_id, "vercel_domain") == d) {
    core::db::models::delete_project_config(*ctx.database(), std::to_string(project_id), "deploy_vercel_domain");
  }
  return {{"success", true}, {"message", "Domain " + d + " removed"}, {"domain", d}};
}

}  // namespace core::deploy
