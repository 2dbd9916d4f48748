// The two levels of deploy configuration: the user's credentials (key store) and each project's channel settings
// (project configuration), and what they make configured.
#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/db/models/config_values.h"
#include "core/db/models/models.h"
#include "core/deploy/deploy.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::deploy {

namespace {

std::string key_name(const std::string& credential) { return "deploy_" + credential; }

bool has(const sdk::ModuleContext& ctx, const std::string& credential) {
  return !_credential(ctx, credential).empty();
}

int64_t port_of(const Json& v) {
  int64_t port = -1;
  if (v.is_number_integer()) {
    port = v.get<int64_t>();
  } else if (v.is_string()) {
    const std::string t = py::strip(v.get<std::string>());
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) port = -1;
  }
  if (port < 1 || port > 65535) throw py::ValueError("email_smtp_port must be a whole number from 1 to 65535.");
  return port;
}

std::string p8_key(const std::string& path) {
  auto text = qov::fs::read_file(path);
  if (!text) throw py::ValueError("The .p8 key could not be read: " + text.error().message());
  if (text->size() > 16384 || text->find("-----BEGIN PRIVATE KEY-----") == std::string::npos) {
    throw py::ValueError("The file at apple_p8_key_path is not an App Store Connect .p8 private key.");
  }
  return *text;
}

void put(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& name, const std::string& value) {
  core::db::models::set_project_config(*ctx.database(), std::to_string(project_id), "deploy_" + name, value);
}

const std::vector<std::string>& channel_settings(const std::string& channel) {
  static const std::vector<std::string> github = {"github_repo", "github_branch"};
  static const std::vector<std::string> email = {"email_recipients"};
  static const std::vector<std::string> testflight = {"testflight_bundle_id", "testflight_beta_group",
                                                      "testflight_what_to_test"};
  if (channel == "github") return github;
  if (channel == "email") return email;
  if (channel == "testflight") return testflight;
  throw py::ValueError("Only the settings of github, email and testflight can be removed; '" + channel +
                       "' has none.");
}

}  // namespace

const std::vector<std::string>& credential_names() {
  static const std::vector<std::string> names = {
      "apple_key_id",    "apple_issuer_id",  "apple_p8_key_path", "apple_team_id",   "github_pat",
      "email_provider",  "email_api_key",    "email_recipients",  "email_smtp_host", "email_smtp_port",
      "email_smtp_user", "email_smtp_password", "vercel_token"};
  return names;
}

void _require_project(const sdk::ModuleContext& ctx, int64_t project_id) {
  if (!core::db::models::get_project(*ctx.database(), project_id)) {
    throw py::KeyError("Project " + std::to_string(project_id) + " not found.");
  }
}

std::string _credential(const sdk::ModuleContext& ctx, const std::string& name) {
  const std::string stored = name == "apple_p8_key_path" ? "apple_p8_key" : name;
  auto text = qov::fs::read_file(core::byok::key_file(ctx.runtime_home, key_name(stored)));
  return text ? py::strip(*text) : std::string();
}

std::string _setting(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& name) {
  for (const auto& [k, v] : core::db::models::project_config(*ctx.database(), std::to_string(project_id))) {
    if (k == "deploy_" + name) return v;
  }
  return {};
}

std::string _base(const sdk::ModuleContext& ctx, const std::string& key, const std::string& fallback) {
  std::string v = py::strip(core::config::repository(ctx)->get(key).value_or(""));
  if (v.empty()) v = fallback;
  while (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}

Json credentials_status(const sdk::ModuleContext& ctx) {
  const std::string provider = py::lower(_credential(ctx, "email_provider"));
  const bool smtp = (provider == "smtp" || provider.empty()) && has(ctx, "email_smtp_host");
  const bool api = (provider == "resend" || provider == "sendgrid") && has(ctx, "email_api_key");
  return {{"has_apple", has(ctx, "apple_key_id") && has(ctx, "apple_issuer_id") && has(ctx, "apple_p8_key_path")},
          {"has_github", has(ctx, "github_pat")},
          {"has_email", smtp || api},
          {"has_vercel", has(ctx, "vercel_token")}};
}

Json set_credentials(const sdk::ModuleContext& ctx, const Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The credentials are sent as one JSON object.");
  std::vector<std::pair<std::string, std::string>> values;
  const auto& names = credential_names();
  for (const auto& [name, v] : fields.items()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      throw py::ValueError("'" + name + "' is not a deploy credential.");
    }
    if (v.is_null()) continue;
    if (name == "email_smtp_port") {
      values.emplace_back(name, std::to_string(port_of(v)));
      continue;
    }
    if (!v.is_string()) throw py::ValueError("The credential '" + name + "' must be text.");
    std::string text = py::strip(v.get<std::string>());
    if (text.empty()) continue;
    if (name == "email_provider") {
      text = py::lower(text);
      if (text != "resend" && text != "sendgrid" && text != "smtp") {
        throw py::ValueError("The e-mail provider is resend, sendgrid or smtp.");
      }
    }
    if (name == "apple_p8_key_path") {
      values.emplace_back("apple_p8_key", p8_key(text));
      continue;
    }
    values.emplace_back(name, text);
  }
  for (const auto& [name, value] : values) core::byok::set_key(ctx, key_name(name), value);
  return credentials_status(ctx);
}

Json delete_credentials(const sdk::ModuleContext& ctx) {
  for (const std::string& name : credential_names()) {
    core::byok::delete_key(ctx, key_name(name == "apple_p8_key_path" ? "apple_p8_key" : name));
  }
  return credentials_status(ctx);
}

Json deploy_status(const sdk::ModuleContext& ctx, int64_t project_id) {
  _require_project(ctx, project_id);
  const Json creds = credentials_status(ctx);
  const bool recipients =
      !_setting(ctx, project_id, "email_recipients").empty() || has(ctx, "email_recipients");
  return {{"github", creds["has_github"].get<bool>() && !_setting(ctx, project_id, "github_repo").empty()},
          {"email", creds["has_email"].get<bool>() && recipients},
          {"testflight", creds["has_apple"].get<bool>() && !_setting(ctx, project_id, "testflight_bundle_id").empty()},
          {"vercel", creds["has_vercel"].get<bool>()}};
}

Json set_github(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& github_repo,
                const std::string& github_branch) {
  _require_project(ctx, project_id);
  const std::string repo = py::strip(github_repo);
  std::string branch = py::strip(github_branch);
  if (branch.empty()) branch = "gh-pages";
  if (!py::re::fullmatch(R"([A-Za-z0-9_.\-]+/[A-Za-z0-9_.\-]+)", repo) || repo.find("..") != std::string::npos) {
    throw py::ValueError("The repository is written owner/name.");
  }
  if (!py::re::fullmatch(R"([A-Za-z0-9_][A-Za-z0-9_./\-]{0,199})", branch) || branch.find("..") != std::string::npos ||
      branch.ends_with("/") || branch.ends_with(".lock") || branch.find("//") != std::string::npos) {
    throw py::ValueError("'" + branch + "' is not a branch name git takes.");
  }
  put(ctx, project_id, "github_repo", repo);
  put(ctx, project_id, "github_branch", branch);
  return {{"github_repo", repo}, {"github_branch", branch}};
}

Json set_email(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& email_recipients) {
  _require_project(ctx, project_id);
  std::vector<std::string> list;
  for (const std::string& part : py::split(email_recipients, ",")) {
    const std::string a = py::strip(part);
    if (a.empty()) continue;
    if (!py::re::fullmatch(R"([^\s@,<>]+@[^\s@,<>]+)", a)) throw py::ValueError("'" + a + "' is not a mail address.");
    list.push_back(a);
  }
  if (list.empty()) throw py::ValueError("At least one recipient is needed.");
  const std::string joined = py::join(", ", list);
  put(ctx, project_id, "email_recipients", joined);
  return {{"email_recipients", joined}};
}

Json set_testflight(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& testflight_bundle_id,
                    const std::string& testflight_beta_group, const std::string& testflight_what_to_test) {
  _require_project(ctx, project_id);
  const std::string bundle = py::strip(testflight_bundle_id);
  if (!py::re::fullmatch(R"([A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)", bundle)) {
    throw py::ValueError("A bundle id is written like com.example.app.");
  }
  put(ctx, project_id, "testflight_bundle_id", bundle);
  put(ctx, project_id, "testflight_beta_group", py::strip(testflight_beta_group));
  put(ctx, project_id, "testflight_what_to_test", testflight_what_to_test);
  return {{"testflight_bundle_id", bundle},
          {"testflight_beta_group", py::strip(testflight_beta_group)},
          {"testflight_what_to_test", testflight_what_to_test}};
}

Json remove_channel(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& channel) {
  const auto& names = channel_settings(channel);
  _require_project(ctx, project_id);
  bool removed = false;
  for (const std::string& name : names) {
    removed = core::db::models::delete_project_config(*ctx.database(), std::to_string(project_id), "deploy_" + name) ||
              removed;
  }
  return {{"channel", channel}, {"removed", removed}};
}

}  // namespace core::deploy
