// Live previews: one loopback server per project, kept in a table guarded by one mutex.
#include "core/preview/preview.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/assistant/deliver/deliver.h"
#include "core/git/git.h"
#include "core/tools/project_files.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::preview {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One running preview: the pid that started its process group, the loopback port it serves, the
// plan kind ("script" or "static"), and the URL returned to callers.
struct Running {
  pid_t pid = -1;
  int port = 0;
  std::string kind;
  std::string url;
};

// Function-local statics, so the mutex and the table exist on first use. Every read or change of
// the table holds this mutex. Servers are stopped only after the lock is released.
std::mutex& mu() {
  static std::mutex m;
  return m;
}
// Keyed by project_id. A project has at most one entry, because a start overwrites the project's
// entry while holding the lock.
std::map<std::string, Running>& table() {
  static std::map<std::string, Running> t;
  return t;
}

bool connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Asks qov::proc to end the whole process group within 5000 ms and ignores the result. It then
// reaps the leader with a blocking waitpid, retried when a signal interrupts it (EINTR).
void end(pid_t pid) {
  (void)qov::proc::terminate_group(pid, 5000ms);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Takes the project's entry out of the table; its server is left to the caller to stop.
std::optional<Running> take(const std::string& project_id) {
  std::lock_guard lock(mu());
  auto it = table().find(project_id);
  if (it == table().end()) return std::nullopt;
  Running r = it->second;
  table().erase(it);
  return r;
}

// The project's entry while its server runs; an entry whose server has ended is dropped (and reaped).
std::optional<Running> alive(const std::string& project_id) {
  std::lock_guard lock(mu());
  auto it = table().find(project_id);
  if (it == table().end()) return std::nullopt;
  // The liveness check runs under the lock, so a concurrent take cannot remove the entry between
  // the check and the return.
  if (qov::proc::group_alive(it->second.pid)) return it->second;
  int status = 0;
  (void)::waitpid(it->second.pid, &status, WNOHANG);
  table().erase(it);
  return std::nullopt;
}

void check_id(const std::string& project_id) {
  // Accepts only 1 to 64 characters, each a letter, digit, '-' or '_'. The id becomes part of the
  // log file name, so this keeps separators and '..' out of that path.
  bool ok = !project_id.empty() && project_id.size() <= 64;
  for (char c : project_id) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  if (!ok) sdk::refuse(422, "invalid_input", "The project_id must be letters, digits, '-' or '_'.");
}

// Returns the last n bytes of the log, or all of it when it is shorter. A missing file yields an
// empty string. Example: a 2000-byte log with n = 800 gives bytes 1200 to 1999.
std::string tail_of(const fs::path& log, size_t n) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.size() > n ? text.substr(text.size() - n) : text;
}

Json answer_of(const std::string& project_id, const Running& r) {
  return Json{{"success", true}, {"url", r.url}, {"port", r.port}, {"kind", r.kind}, {"project_id", project_id}};
}

}  // namespace

// Parsing with exceptions off turns malformed package.json into a discarded value, which is not an
// object. Its scripts are then empty, so the static plan is used. A string "dev" script is
// preferred over "start".
Plan plan_for(const fs::path& folder, int port) {
  const std::string p = std::to_string(port);
  if (auto text = tools::read_inside(folder, "package.json")) {
    Json pkg = Json::parse(*text, nullptr, false);
    const Json scripts = pkg.is_object() ? pkg.value("scripts", Json::object()) : Json::object();
    for (const char* name : {"dev", "start"}) {
      if (!scripts.is_object() || !scripts.contains(name) || !scripts[name].is_string()) continue;
      const std::string script = scripts[name].get<std::string>();
      Plan plan{"script", {"npm", "run", name}, folder};
      // The usual dev servers pick their own port unless told; the others read PORT and HOST.
      if (script.find("vite") != std::string::npos) {
        // For a dev script such as "vite", the plan becomes npm run dev -- --port <p> --strictPort
        // --host 127.0.0.1. npm passes everything after "--" to the script.
        plan.argv.insert(plan.argv.end(), {"--", "--port", p, "--strictPort", "--host", "127.0.0.1"});
      } else if (script.find("next ") != std::string::npos || script == "next") {
        plan.argv.insert(plan.argv.end(), {"--", "-p", p, "-H", "127.0.0.1"});
      }
      return plan;
    }
  }
  // With no usable script, python3's http.server serves the web folder that tools::web_folder
  // picks inside the project, bound to loopback only.
  return Plan{"static",
              {"python3", "-m", "http.server", p, "--bind", "127.0.0.1", "--directory",
               (folder / tools::web_folder(folder)).lexically_normal().string()},
              folder};
}

Json start_preview(const sdk::ModuleContext& ctx, const std::string& project_path, const std::string& project_id) {
  check_id(project_id);
  const fs::path folder = git::project_folder(ctx, project_path);
  // Any earlier preview of this project leaves the table and is stopped before the new one is
  // planned, so two servers do not run under one id.
  if (auto old = take(project_id)) end(old->pid);

  // The chosen port goes both into the plan's arguments and into PORT below, so each kind of
  // server binds that port.
  const int port = assistant::deliver::_free_port();
  const Plan plan = plan_for(folder, port);
  const fs::path logs = ctx.runtime_home / "previews";
  (void)qov::fs::make_dirs(logs, 0700);
  const fs::path log = logs / (project_id + ".log");
  std::error_code ec;
  // The old log is deleted so that the tail returned on failure shows only this run's output.
  // Errors such as "no such file" are swallowed through ec.
  fs::remove(log, ec);

  qov::proc::Options o;
  o.argv = plan.argv;
  o.cwd = plan.cwd;
  o.scrub_secrets = true;
  // PORT and HOST reach servers that read them. BROWSER=none and the npm settings keep the server
  // from opening a browser, going online or printing notices.
  o.env = {"PORT=" + std::to_string(port), "HOST=127.0.0.1", "BROWSER=none", "npm_config_offline=true",
           "npm_config_update_notifier=false", "npm_config_fund=false"};
  // Both streams append to one log, which tail_of reads if the server never answers.
  o.stdout_to = qov::proc::Redirect::append(log);
  o.stderr_to = qov::proc::Redirect::append(log);
  auto pid = qov::proc::spawn(o);
  if (!pid) return Json{{"success", false}, {"error", "The preview server could not start: " + pid.error().message()}};

  // Polls every 200 ms for up to START_WAIT_SECONDS (60). The loop ends early when the port
  // accepts or the process group has died. Example: a server listening after 1.3 s is seen on the
  // seventh or eighth probe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(START_WAIT_SECONDS);
  bool ready = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (connects(port)) {
      ready = true;
      break;
    }
    if (!qov::proc::group_alive(*pid)) break;
    std::this_thread::sleep_for(200ms);
  }
  // On a timeout or an early exit, the group is stopped and the last 800 bytes of the log go into
  // the error.
  if (!ready) {
    end(*pid);
    return Json{{"success", false},
                {"error", "The preview server did not answer on port " + std::to_string(port) + ": " +
                              tail_of(log, 800)}};
  }
  Running r{*pid, port, plan.kind, "http://127.0.0.1:" + std::to_string(port)};
  // Another start of the same project may have stored its entry while this one waited. This server
  // takes the slot, and the displaced one is stopped after the lock is released.
  std::optional<Running> raced;
  {
    std::lock_guard lock(mu());
    if (auto it = table().find(project_id); it != table().end()) raced = it->second;
    table()[project_id] = r;
  }
  if (raced) end(raced->pid);
  qov::log::get("qov.preview").info("preview of project " + project_id + " on " + r.url);
  return answer_of(project_id, r);
}

Json stop_preview(const std::string& project_id) {
  auto r = take(project_id);
  if (!r) return Json{{"success", false}};
  end(r->pid);
  return Json{{"success", true}};
}

Json preview_status(const std::string& project_id) {
  auto r = alive(project_id);
  if (!r) return Json{{"success", false}};
  return answer_of(project_id, *r);
}

void stop_all() {
  std::map<std::string, Running> all;
  {
    std::lock_guard lock(mu());
    // Swapping empties the table at once under the lock. The slow stops then run unlocked, and
    // later calls find no previews.
    all.swap(table());
  }
  for (const auto& [id, r] : all) end(r.pid);
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // One path-parameter description shared by the stop and status routes.
  const std::vector<sdk::RouteParam> id{
      sdk::RouteParam("project_id", "path", "string", true, "The project whose preview it is")};
  return {
      sdk::Route("POST", "/preview/start", "start_preview", "preview", "write",
                 "Start the live preview server of a project",
                 [ctx](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   std::string project_id;
                   // An integer project_id in the body is turned into its decimal text, so numeric
                   // ids are accepted. Anything else is read as a text field, and check_id then
                   // validates the result.
                   if (auto it = body.find("project_id"); it != body.end() && it->is_number_integer()) {
                     project_id = std::to_string(it->get<int64_t>());
                   } else {
                     project_id = sdk::text_field(body, "project_id");
                   }
                   return sdk::Answer(200, start_preview(ctx, sdk::text_field(body, "project_path"), project_id));
                 })
          .with_body({{"type", "object"},
                      {"required", {"project_path", "project_id"}},
                      {"properties", {{"project_path", {{"type", "string"}}}, {"project_id", {{"type", "string"}}}}}}),
      sdk::Route("POST", "/preview/stop/{project_id}", "stop_preview", "preview", "write",
                 "Stop the live preview server of a project",
                 [](sdk::RequestContext& c) { return sdk::Answer(200, stop_preview(c.path_param("project_id"))); })
          .with_params(id),
      sdk::Route("GET", "/preview/status/{project_id}", "preview_status", "preview", "read",
                 "Whether the project's live preview runs, and where",
                 [](sdk::RequestContext& c) { return sdk::Answer(200, preview_status(c.path_param("project_id"))); })
          .with_params(id),
  };
}

}  // namespace core::preview
