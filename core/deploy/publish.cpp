// Running a channel: the project's output pushed with git, the note of a new build mailed, the app uploaded to
// TestFlight.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/config/config.h"
#include "core/db/models/models.h"
#include "core/deploy/deploy.h"
#include "lib/fs.h"
#include "lib/http.h"
#include "lib/mail.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::deploy {

namespace fs = std::filesystem;

namespace {

// One time budget for every child a deploy starts: Git measures all its commands against a single
// deadline this far from its creation, and the TestFlight upload gets the whole of it.
constexpr auto kDeployTime = std::chrono::minutes(10);

Json refused(const std::string& message) { return {{"success", false}, {"message", message}}; }

core::db::models::Project project_of(const sdk::ModuleContext& ctx, int64_t project_id) {
  auto p = core::db::models::get_project(*ctx.database(), project_id);
  if (!p) throw py::KeyError("Project " + std::to_string(project_id) + " not found.");
  return *p;
}

// A private folder for one deploy, removed when it goes.
class Scratch {
 public:
  // mkdtemp replaces the six X characters in place and creates the folder with owner-only access,
  // so the pattern string becomes the real path.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "qov-deploy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw py::OSError("cannot make a temporary folder for the deploy");
    path_ = pattern;
  }
  // Removal errors are ignored; the destructor runs on every return and throw, so the bare
  // repository and any written key go with it.
  ~Scratch() { (void)qov::fs::remove_tree(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Whether a token may travel to `url`: https, or any scheme to this computer; a folder path carries none.
bool token_may_go(const std::string& url) {
  // An absolute folder path passes because a push to a local bare repository sends the token
  // nowhere; any other text must parse as a URL.
  if (url.starts_with("/")) return true;
  auto u = qov::http::parse_url(url);
  return u && (u->scheme == "https" || qov::http::is_loopback_host(u->host));
}

// Runs git against a bare repository kept apart from the published folder; env goes to every
// command, and the deadline is shared by all of them.
struct Git {
  fs::path git_dir, work_tree;
  std::vector<std::string> env;
  std::chrono::steady_clock::time_point deadline;

  qov::proc::Outcome run(std::vector<std::string> args) const {
    qov::proc::Options o;
    // The empty credential.helper keeps git from consulting stored credentials, and the fixed
    // identity lets commit work while HOME points at the scratch folder, which has no user config.
    o.argv = {"git", "-c", "credential.helper=", "-c", "user.name=Qov", "-c", "user.email=deploy@qov.local",
              "--git-dir=" + git_dir.string(), "--work-tree=" + work_tree.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = work_tree;
    o.env = env;
    o.scrub_secrets = true;
    // The timeout is whatever remains of the shared deadline: if the fetch ends 9 minutes in, the
    // push gets about 1 minute, and with nothing left it raises before starting a child.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw py::TimeoutError("the push did not finish within 10 minutes");
    o.timeout = left;
    o.output_cap = 64 * 1024;
    auto r = qov::proc::run(o);
    if (!r) throw py::OSError("git could not be started: " + r.error().message());
    if (r->timed_out) throw py::TimeoutError("the push did not finish within 10 minutes");
    return *r;
  }
};

std::string last_lines(const std::string& text) {
  std::string t = py::strip(text);
  // Keeps error text short enough for a message: 1000 stripped characters become "..." plus the
  // last 400, which is 403 in all.
  if (t.size() > 400) t = "..." + t.substr(t.size() - 400);
  return t;
}

std::string pages_url(const std::string& base, const std::string& repo) {
  if (base != "https://github.com") return {};
  const auto parts = py::split(repo, "/");
  const std::string owner = py::lower(parts[0]);
  if (py::lower(parts[1]) == owner + ".github.io") return "https://" + owner + ".github.io/";
  return "https://" + owner + ".github.io/" + parts[1] + "/";
}

std::vector<std::string> recipients_of(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& part : py::split(text, ",")) {
    const std::string a = py::strip(part);
    if (!a.empty()) out.push_back(a);
  }
  return out;
}

// An answer of a mail API as one sentence: its status and its own message when it gave one.
std::string api_refusal(const std::string& service, const qov::http::Response& r) {
  std::string said;
  // A body that is not JSON, or has fields of other types, only loses the quoted message; the
  // first entry of an errors array overrides a top-level message.
  try {
    const Json body = Json::parse(r.body);
    if (body.contains("message") && body["message"].is_string()) said = body["message"];
    if (body.contains("errors") && body["errors"].is_array() && !body["errors"].empty() &&
        body["errors"][0].contains("message")) {
      said = body["errors"][0]["message"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return service + " refused the mail (HTTP " + std::to_string(r.status) + ")" + (said.empty() ? "" : ": " + said);
}

Json post_mail(const std::string& service, const std::string& url, const std::string& key, const Json& body) {
  if (!token_may_go(url)) throw py::ValueError("refusing to send the " + service + " key to " + url);
  qov::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  req.body = body.dump();
  req.timeout = std::chrono::seconds(60);
  auto r = qov::http::Transport::instance().send_direct(req);
  if (!r) return refused(service + " could not be reached: " + r.error().message());
  if (r->status < 200 || r->status >= 300) return refused(api_refusal(service, *r));
  return {{"success", true}};
}

// Picks the .ipa with the latest modification time, and on a tie the first one found stays; a walk
// error ends the search with whatever was found so far.
std::optional<fs::path> newest_ipa(const std::string& folder) {
  std::optional<fs::path> best;
  fs::file_time_type when{};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Directories deeper than depth 4, and the .git, node_modules and .qov folders, are not
    // entered, which bounds the walk in large projects.
    if (it->is_directory(ec) && (name == ".git" || name == "node_modules" || name == ".qov" || it.depth() > 4)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && it->path().extension() == ".ipa") {
      auto t = it->last_write_time(ec);
      if (!best || t > when) best = it->path(), when = t;
    }
  }
  return best;
}

}  // namespace

std::string _output_folder(const sdk::ModuleContext& ctx, int64_t project_id) {
  const auto p = project_of(ctx, project_id);
  std::error_code ec;
  if (py::strip(p.location).empty() || !fs::is_directory(p.location, ec)) {
    throw py::ValueError("Project " + std::to_string(project_id) + " has no folder on this computer.");
  }
  // The folders are checked in this order, so a project holding both dist/index.html and
  // public/index.html publishes dist; a candidate that qov::fs::inside rejects is passed over.
  for (const char* sub : {"dist", "build", "out", "public"}) {
    const fs::path dir = fs::path(p.location) / sub;
    if (fs::is_regular_file(dir / "index.html", ec) && qov::fs::inside(p.location, dir)) return dir.string();
  }
  return p.location;
}

std::vector<std::string> _published_files(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Symbolic links are skipped whether they name files or folders, so no link is published or
    // followed.
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      if (name == ".git" || name == ".qov" || name == "node_modules") it.disable_recursion_pending();
      continue;
    }
    // Matches .env and .env.local but not example.env; the same patterns go into the git exclude
    // file used by deploy_github.
    if (name == ".env" || name.starts_with(".env.")) continue;
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), folder, ec).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Json deploy_github(const sdk::ModuleContext& ctx, int64_t project_id) {
  const std::string token = _credential(ctx, "github_pat");
  const std::string repo = _setting(ctx, project_id, "github_repo");
  std::string branch = _setting(ctx, project_id, "github_branch");
  if (branch.empty()) branch = "gh-pages";
  // The token is checked before the repository, and a missing one of either is a refusal; a
  // project without a folder then raises from _output_folder.
  if (token.empty()) return refused("GitHub is not set up: store a token with qov deploy credentials set --github-pat.");
  if (repo.empty()) return refused("GitHub Pages is not set up for this project: qov deploy github <id> --repo owner/name.");
  const std::string folder = _output_folder(ctx, project_id);
  const std::string base = _base(ctx, "deploy_github_base", "https://github.com");
  const std::string remote = base + "/" + repo + ".git";
  // This check comes before any child starts, so git never receives the token for a remote that
  // fails it.
  if (!token_may_go(remote)) throw py::ValueError("refusing to send the GitHub token to " + remote);

  Scratch scratch;
  const fs::path askpass = scratch.path() / "askpass.sh";
  {
    // The script holds no secret: for a Username prompt it prints x-access-token, and for any
    // other prompt it prints the token from git's environment.
    std::ofstream s(askpass);
    s << "#!/bin/sh\ncase \"$1\" in\n  Username*) printf '%s\\n' x-access-token ;;\n"
         "  *) printf '%s\\n' \"$QOV_DEPLOY_TOKEN\" ;;\nesac\n";
  }
  fs::permissions(askpass, fs::perms::owner_all);
  // The work tree is the published folder itself and the git dir lives in scratch, so the project
  // gets no .git; HOME and GIT_CONFIG_NOSYSTEM keep out any other git config.
  Git git{scratch.path() / "repo.git", folder,
          {"GIT_ASKPASS=" + askpass.string(), "QOV_DEPLOY_TOKEN=" + token, "GIT_TERMINAL_PROMPT=0",
           "GIT_CONFIG_NOSYSTEM=1", "HOME=" + scratch.path().string()},
          std::chrono::steady_clock::now() + kDeployTime};
  if (auto r = git.run({"init", "-q"}); !r.success()) return refused("git init failed: " + last_lines(r.err));
  {
    // The exclude file mirrors _published_files, so git add leaves out the same files that list
    // would.
    std::ofstream exclude(git.git_dir / "info" / "exclude", std::ios::app);
    exclude << ".qov/\nnode_modules/\n.env\n.env.*\n";
  }
  // Empty ls-remote output means the branch is new and the first commit creates it; otherwise a
  // depth-1 fetch and a mixed reset put the index at the remote tip, so the push needs no force.
  auto heads = git.run({"ls-remote", "--heads", remote, "refs/heads/" + branch});
  if (!heads.success()) return refused("The repository " + repo + " could not be reached: " + last_lines(heads.err));
  if (!py::strip(heads.out).empty()) {
    if (auto r = git.run({"fetch", "-q", "--depth=1", remote, "refs/heads/" + branch}); !r.success()) {
      return refused("The branch " + branch + " could not be fetched: " + last_lines(r.err));
    }
    if (auto r = git.run({"reset", "-q", "FETCH_HEAD"}); !r.success()) {
      return refused("git reset failed: " + last_lines(r.err));
    }
  }
  if (auto r = git.run({"add", "-A", "."}); !r.success()) return refused("git add failed: " + last_lines(r.err));
  const std::string url = pages_url(base, repo);
  // With an existing HEAD and no staged difference, the branch already holds these files, so it
  // answers success without committing; a new branch has no HEAD and always commits.
  const bool has_head = git.run({"rev-parse", "-q", "--verify", "HEAD"}).success();
  if (has_head && git.run({"diff", "--cached", "--quiet"}).success()) {
    Json out = {{"success", true}, {"message", "GitHub Pages already has this build (" + repo + ", " + branch + ")"}};
    if (!url.empty()) out["url"] = url;
    return out;
  }
  const auto p = project_of(ctx, project_id);
  if (auto r = git.run({"commit", "-q", "--no-verify", "-m", "Deploy " + p.name}); !r.success()) {
    return refused("git commit failed: " + last_lines(r.err + r.out));
  }
  if (auto r = git.run({"push", "-q", remote, "HEAD:refs/heads/" + branch}); !r.success()) {
    return refused("The push to " + repo + " failed: " + last_lines(r.err));
  }
  Json out = {{"success", true}, {"message", "Pushed to " + repo + " (" + branch + ")"}};
  if (!url.empty()) out["url"] = url;
  return out;
}

// has_email from credentials_status gates the channel; recipients come from the project setting,
// else from the stored default list, and an empty result is a refusal.
Json deploy_email(const sdk::ModuleContext& ctx, int64_t project_id) {
  const Json creds = credentials_status(ctx);
  if (!creds["has_email"].get<bool>()) {
    return refused("E-mail is not set up: store a provider with qov deploy credentials set --email-provider.");
  }
  std::string to = _setting(ctx, project_id, "email_recipients");
  if (to.empty()) to = _credential(ctx, "email_recipients");
  const auto recipients = recipients_of(to);
  if (recipients.empty()) return refused("No recipients: qov deploy email <id> --to a@example.com.");
  const auto p = project_of(ctx, project_id);
  std::string from = py::strip(core::config::repository(ctx)->get("mail_from").value_or(""));
  const std::string provider = py::lower(_credential(ctx, "email_provider"));
  if (from.empty()) from = provider == "resend" ? "onboarding@resend.dev" : "no-reply@qov.local";
  const std::string subject = "New build of " + p.name;
  std::string text = "A new build of " + p.name + " is ready.\n";
  if (!p.description.empty()) text += "\n" + p.description + "\n";
  text += "\nSent by Qov.\n";

  // Any provider other than resend or sendgrid, after lowercasing, is sent over SMTP.
  if (provider == "resend") {
    Json r = post_mail("Resend", _base(ctx, "resend_base_url", "https://api.resend.com") + "/emails",
                       _credential(ctx, "email_api_key"),
                       {{"from", from}, {"to", recipients}, {"subject", subject}, {"text", text}});
    if (!r["success"].get<bool>()) return r;
  } else if (provider == "sendgrid") {
    Json to_list = Json::array();
    for (const auto& a : recipients) to_list.push_back({{"email", a}});
    Json r = post_mail("SendGrid", _base(ctx, "sendgrid_base_url", "https://api.sendgrid.com") + "/v3/mail/send",
                       _credential(ctx, "email_api_key"),
                       {{"personalizations", Json::array({{{"to", to_list}}})},
                        {"from", {{"email", from}}},
                        {"subject", subject},
                        {"content", Json::array({{{"type", "text/plain"}, {"value", text}}})}});
    if (!r["success"].get<bool>()) return r;
  } else {
    std::string port = _credential(ctx, "email_smtp_port");
    if (port.empty()) port = "587";
    const std::string server = (port == "465" ? "smtps://" : "smtp://") + _credential(ctx, "email_smtp_host") + ":" + port;
    const qov::mail::Login login{_credential(ctx, "email_smtp_user"), _credential(ctx, "email_smtp_password")};
    // SMTP sends one message per recipient and stops at the first failure, after the earlier
    // recipients have already been sent to; three addresses give "3 recipients".
    for (const std::string& a : recipients) {
      auto sent = qov::mail::send(server, {from, a, subject, text}, std::chrono::seconds(60), login);
      if (!sent) return refused(sent.error().message());
    }
  }
  return {{"success", true},
          {"message", "Sent the build note to " + std::to_string(recipients.size()) + " recipient" +
                          (recipients.size() == 1 ? "" : "s")}};
}

Json deploy_testflight(const sdk::ModuleContext& ctx, int64_t project_id) {
  // The tool check comes first, so a computer without xcrun raises NotReady even when nothing is
  // configured.
  if (!qov::proc::find_executable("xcrun")) {
    throw NotReady("Uploading to TestFlight needs Xcode's xcrun, which this computer does not have (macOS only).");
  }
  if (!credentials_status(ctx)["has_apple"].get<bool>()) {
    return refused("Apple is not set up: qov deploy credentials set --apple-key-id ... --apple-issuer-id ... "
                   "--apple-p8-key ....");
  }
  if (_setting(ctx, project_id, "testflight_bundle_id").empty()) {
    return refused("TestFlight is not set up for this project: qov deploy testflight <id> --bundle-id ....");
  }
  const auto p = project_of(ctx, project_id);
  std::error_code ec;
  if (py::strip(p.location).empty() || !fs::is_directory(p.location, ec)) {
    throw py::ValueError("Project " + std::to_string(project_id) + " has no folder on this computer.");
  }
  const auto ipa = newest_ipa(p.location);
  if (!ipa) return refused("No .ipa in the project: archive and export the app for App Store Connect first.");
  const std::string key_id = _credential(ctx, "apple_key_id");
  // The key id becomes part of a file name and an argument, so anything other than 1 to 32 letters
  // and digits is refused before a file is written.
  if (!py::re::fullmatch(R"([A-Za-z0-9]{1,32})", key_id)) return refused("The stored Apple key id is not a key id.");
  Scratch scratch;
  // The apple_p8_key_path credential holds the key's text, written as a secret to
  // scratch/keys/AuthKey_<id>.p8, which the child finds through API_PRIVATE_KEYS_DIR.
  if (auto w = qov::fs::write_secret(scratch.path() / "keys" / ("AuthKey_" + key_id + ".p8"),
                                     _credential(ctx, "apple_p8_key_path"));
      !w) {
    throw py::OSError(w.error().message());
  }
  qov::proc::Options o;
  o.argv = {"xcrun", "altool", "--upload-app", "--type", "ios", "--file", ipa->string(), "--apiKey", key_id,
            "--apiIssuer", _credential(ctx, "apple_issuer_id")};
  o.env = {"API_PRIVATE_KEYS_DIR=" + (scratch.path() / "keys").string()};
  o.scrub_secrets = true;
  o.timeout = kDeployTime;
  o.output_cap = 64 * 1024;
  auto r = qov::proc::run(o);
  if (!r) throw py::OSError("xcrun could not be started: " + r.error().message());
  if (r->timed_out) return refused("The upload did not finish within 10 minutes.");
  if (!r->success()) return refused("The upload failed: " + last_lines(r->err + r->out));
  return {{"success", true}, {"message", "Uploaded " + ipa->filename().string() + " to App Store Connect"}};
}

Json trigger(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& channel) {
  // The project is looked up first, so an unknown id raises py::KeyError before the channel name
  // is checked.
  project_of(ctx, project_id);
  if (channel == "github") return deploy_github(ctx, project_id);
  if (channel == "email") return deploy_email(ctx, project_id);
  if (channel == "testflight") return deploy_testflight(ctx, project_id);
  if (channel == "vercel") return vercel_deploy(ctx, project_id);
  throw py::ValueError("Unknown channel '" + channel + "' (github, email, testflight, vercel).");
}

}  // namespace core::deploy
