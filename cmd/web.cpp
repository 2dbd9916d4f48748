/*
 * Implements `qov web`. It checks that the configured server is on this machine, waits for its
 * health check, gets a client key for the web app, trades that key for a one-time launch code and
 * opens <base>/app/launch with the code in the fragment. The key is the stored one when the server
 * still accepts it, else a new one from POST /assistant/client-key, which may need approval in the
 * app. Every request goes through WebClient, which applies its time-out. The window opens in an
 * app-window browser found by flag, QOV_BROWSER or known locations, else through the system
 * opener.
 */
#include "cmd/web.h"

#include <sys/stat.h>

#include <iostream>

#include "cmd/command.h"
#include "cmd/root.h"
#include "internal/api/clientkey.h"
#include "internal/api/client.h"
#include "internal/api/problem.h"
#include "internal/config/config.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/os.h"
#include "lib/go/text.h"
#include "lib/process.h"

namespace qov::cmd {

namespace {

const char* kWebLong =
    "Opens Qov in its own window: your projects, the chat, the preview and the maps.\n"
    "Qov runs on this computer. The window opens in Chrome or Edge as an app window when one of them is\n"
    "installed, otherwise in your default browser.";

const char* kWebExample =
    "  qov web\n"
    "  qov web --print\n"
    "  qov web --browser /usr/bin/chromium";

// These replace the server's answer: kBusy for status 409 from /assistant/client-key, kNotAllowed
// when approval returns no key, and kTooOld when /app/api/launch answers 404.
constexpr const char* kBusy =
    "Qov is working on a task right now. Run qov web again when it finishes, or stop the task first";
constexpr const char* kNotAllowed = "Qov did not allow the window yet. Allow it in the Qov app, then run qov web again";
constexpr const char* kTooOld = "this Qov is older than the qov command; update Qov and run qov web again";

#ifdef __APPLE__
// The system name passed to appBrowsers. That function knows "darwin" and "windows" and treats any
// other value as a system that searches commands on the PATH.
constexpr std::string_view kThisOS = "darwin";
#elif defined(_WIN32)
constexpr std::string_view kThisOS = "windows";
#else
constexpr std::string_view kThisOS = "linux";
#endif

std::string trimSlash(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Wraps a detail as a local problem of kind "unexpected_answer", used when a successful answer
// lacks the field the caller needs.
qov::Error unexpected(std::string detail) { return api::LocalProblem("unexpected_answer", std::move(detail)).AsError(); }

// Starts a program without waiting for it or keeping a handle on it.
bool startDetached(std::vector<std::string> argv) {
  proc::Options o;
  o.argv = std::move(argv);
  o.stdout_to = proc::Redirect::discard();
  o.stderr_to = proc::Redirect::discard();
  // True only when the spawn itself succeeded; output is discarded and the program's later exit is
  // never seen.
  return proc::spawn(o).ok();
}

bool isFileNotFolder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a file counts; a missing path or a folder gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string lookPath(const std::string& name) {
  auto found = proc::find_executable(name);
  // Empty when the name is not found on the search path, which callers read as "not found".
  return found ? found->string() : std::string();
}

}  // namespace

Result<http::Response> WebClient::send(http::Request request) const {
  // The client's time-out replaces any the caller set, so every launcher request has the same
  // limit (4 s by default).
  request.timeout = timeout;
  // The plain transport: the web key and the launch code are nobody else's headers, and are never recorded.
  return http::send_direct(request);
}

// ---- the server side ----------------------------------------------------------------------------------------------

bool waitForQov(const WebClient& client, const std::string& base, std::chrono::milliseconds timeout,
                const std::function<void()>& onWait, const Clock& clock) {
  const auto deadline = clock.now() + timeout;
  bool first = true;
  for (;;) {
    http::Request req;
    // The health request runs before the deadline test, so even a zero timeout makes one attempt.
    req.url = base + "/health";
    auto r = client.send(req);
    if (r.ok() && r->status == 200) {
      auto health = go::json::DecodeFirst(r->read_body());
      // Only a 200 whose JSON names the service "qov" counts. Another program answering on the
      // port keeps the loop waiting until the deadline, and then the result is false.
      if (health.ok() && go::json::Member(*health, "service") == Json("qov")) return true;
    }
    // The deadline is tested after each request, and a request can itself take up to the client's
    // time-out. So the call can return a few seconds after `timeout` has passed.
    if (clock.now() >= deadline) return false;
    // onWait fires after the first failed look only, so a server that is already up prints
    // nothing.
    if (first && onWait) onWait();
    first = false;
    clock.sleep_for(std::chrono::milliseconds(700));
  }
}

std::filesystem::path webKeyFile(const std::filesystem::path& home) { return home / "keys" / "web_client_key"; }

bool webKeyWorks(const WebClient& client, const std::string& base, const std::string& key) {
  http::Request req;
  req.url = base + "/app/api/hello";
  req.headers.emplace_back("X-Qov-Client", key);
  auto r = client.send(req);
  // A transport failure or any non-200 status counts as not working, so an unreachable server also
  // leads ensureWebKey to ask for a new key.
  return r.ok() && r->status == 200;
}

Result<std::string> ensureWebKey(const WebClient& client, const std::string& base, const std::filesystem::path& home) {
  // A stored key is reused only if it is non-empty after trimming whitespace (such as a trailing
  // newline) and the server accepts it. Otherwise, or when the file can't be read, a new key is
  // requested.
  if (auto stored = fs::read_file(webKeyFile(home)); stored.ok()) {
    const std::string key = go::TrimSpace(*stored);
    if (!key.empty() && webKeyWorks(client, base, key)) return key;
  }

  http::Request req;
  req.method = "POST";
  req.url = base + "/assistant/client-key";
  req.body = R"({"name":"Qov web app"})";
  req.headers.emplace_back("Content-Type", "application/json");
  // A proof goes only to the server it is made for; another server at this address asks for approval instead.
  api::Proof proof{"", [] {}};
  if (auto target = api::proofTarget(base, home)) proof = api::LocalProof(home, target);
  // Runs the proof's cleanup on every return below, including the error returns after the request.
  // It copies proof.cleanup when built, so it must come after the proof is chosen or it would hold
  // the no-op.
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() {
      if (f) f();
    }
  } cleanup{proof.cleanup};
  // Without proof text the request goes out bare, and the server can answer 202 and ask for
  // approval.
  if (!proof.text.empty()) req.headers.emplace_back("X-Qov-Bootstrap", proof.text);

  auto r = client.send(req);
  if (!r.ok()) return api::TransportError(r.error());
  const int status = r->status;
  const std::string& body = r->read_body();
  std::string key;
  // 409 means the server is busy with a task; 403 passes the server's own answer on unchanged.
  if (status == 409) return Error(kBusy);
  if (status == 403) return api::ServerError(status, body);
  // 202 means approval is pending. The answer must be a JSON object with a non-empty request_id,
  // and missing or non-string fields read as empty. AwaitApproval then waits up to
  // approvalTimeLimit, reporting on standard error, and an empty key means the window was not
  // allowed.
  if (status == 202) {
    api::PendingAccess pending;
    auto decoded = go::json::DecodeFirst(body);
    bool ok = decoded.ok() && decoded->is_object();
    if (ok) {
      auto textOf = [&](const char* k) {
        const Json& v = go::json::Member(*decoded, k);
        return v.is_string() ? v.get<std::string>() : std::string();
      };
      pending.Status = textOf("status");
      pending.RequestID = textOf("request_id");
      pending.Poll = textOf("poll");
      pending.Code = textOf("code");
      pending.Name = textOf("name");
      pending.Message = textOf("message");
      ok = !pending.RequestID.empty();
    }
    if (!ok) return unexpected("no request in the answer to /assistant/client-key");
    key = api::AwaitApproval(base, pending, api::approvalTimeLimit, std::cerr);
    if (key.empty()) return Error(kNotAllowed);
  } else if (status != 200) {
    return api::ServerError(status, body);
  } else {
    // 200 must carry the key as the string member "key"; a non-string or empty value is an error.
    auto decoded = go::json::DecodeFirst(body);
    if (decoded.ok()) {
      const Json& k = go::json::Member(*decoded, "key");
      if (k.is_string()) key = k.get<std::string>();
    }
    if (key.empty()) return unexpected("no key in the answer to /assistant/client-key");
  }
  // A key that cannot be stored serves this run only.
  (void)fs::write_secret(webKeyFile(home), key);
  return key;
}

// Trades the key, sent in X-Qov-Client, for a launch code. A 200 must carry a non-empty string
// "code", 404 means the server lacks this endpoint, and any other status is passed on as a server
// error.
Result<std::string> launchCode(const WebClient& client, const std::string& base, const std::string& key) {
  http::Request req;
  req.method = "POST";
  req.url = base + "/app/api/launch";
  req.headers.emplace_back("X-Qov-Client", key);
  auto r = client.send(req);
  if (!r.ok()) return api::TransportError(r.error());
  if (r->status == 200) {
    auto decoded = go::json::DecodeFirst(r->read_body());
    if (decoded.ok()) {
      const Json& code = go::json::Member(*decoded, "code");
      if (code.is_string() && !code.get<std::string>().empty()) return code.get<std::string>();
    }
    return unexpected("no code in the answer to /app/api/launch");
  }
  if (r->status == 404) return Error(kTooOld);
  return api::ServerError(r->status, r->read_body());
}

std::string webURL(std::string_view base, std::string_view code) {
  return trimSlash(base) + "/app/launch#code=" + api::QueryEscape(code);
}

// ---- browsers -----------------------------------------------------------------------------------------------------

std::pair<std::vector<std::string>, std::vector<std::string>> appBrowsers(std::string_view os, const Getenv& getenv) {
  // macOS lists four fixed bundle paths. On Windows each of the three folder variables that is set
  // adds two executables, so up to six files, and unset variables are skipped. Any other system
  // lists command names for a PATH search.
  std::vector<std::string> files, commands;
  if (os == "darwin") {
    files = {
        "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
        "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
        "/Applications/Chromium.app/Contents/MacOS/Chromium",
        "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
    };
  } else if (os == "windows") {
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
      const std::string dir = getenv(var);
      if (dir.empty()) continue;
      files.push_back(dir + "\\Google\\Chrome\\Application\\chrome.exe");
      files.push_back(dir + "\\Microsoft\\Edge\\Application\\msedge.exe");
    }
  } else {
    commands = {"google-chrome",  "google-chrome-stable",  "chromium",     "chromium-browser",
                "microsoft-edge", "microsoft-edge-stable", "brave-browser"};
  }
  return {files, commands};
}

std::string findAppBrowser(const std::string& flag, std::string_view os, const Getenv& getenv,
                           const std::function<bool(const std::string&)>& isFile,
                           const std::function<std::string(const std::string&)>& lookPath) {
  // The flag comes before QOV_BROWSER, and each is tried first as a file path, then as a command
  // on the search path. A value that matches neither falls through to the known browsers rather
  // than failing. For example, --browser chromium that is not a file resolves through lookPath to
  // its full path.
  for (const std::string& wanted : {flag, getenv("QOV_BROWSER")}) {
    if (wanted.empty()) continue;
    if (isFile(wanted)) return wanted;
    if (std::string found = lookPath(wanted); !found.empty()) return found;
  }
  auto [files, commands] = appBrowsers(os, getenv);
  // All known files are tried before any command.
  for (const auto& f : files) {
    if (isFile(f)) return f;
  }
  for (const auto& c : commands) {
    if (std::string found = lookPath(c); !found.empty()) return found;
  }
  // Empty means no app-window browser; openWebWindow then uses the system opener.
  return "";
}

std::string systemOpener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

bool runOpener(const std::string& target) {
  // A target starting with "-" would be read by the opener as an option, so it is refused before
  // anything runs; an empty target is refused too.
  if (target.empty() || target[0] == '-') return false;
  proc::Options o;
  o.argv = {systemOpener(), target};
  o.stdout_to = proc::Redirect::discard();
  o.stderr_to = proc::Redirect::discard();
  // Empty standard input so the opener cannot wait on the terminal, and the whole run is bounded
  // by a 30 s time-out.
  o.input = std::string();
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  return r.ok() && r->success();
}

void openBrowser(const std::string& url) {
  // Same "-" guard as runOpener, but nothing waits for the opener or reports its failure.
  if (url.empty() || url[0] == '-') return;
  (void)startDetached({systemOpener(), url});
}

Result<std::string> openWebWindow(const std::string& url, const std::string& browser) {
  const std::string b = findAppBrowser(
      browser, kThisOS, [](const std::string& name) { return go::Getenv(name.c_str()); }, isFileNotFolder, lookPath);
  // The address travels inside "--app=<url>", so it cannot be read as an option. If no browser is
  // found or it fails to spawn, the system opener is used instead.
  if (!b.empty() && startDetached({b, "--app=" + url, "--new-window"})) return std::string("in its own window");
  // Only the opener path needs the "-" check, since there the address is a separate argument.
  if (url.empty() || url[0] == '-') return Error("refusing to open an address that starts with \"-\"");
  proc::Options o;
  o.argv = {systemOpener(), url};
  o.stdout_to = proc::Redirect::discard();
  o.stderr_to = proc::Redirect::discard();
  auto pid = proc::spawn(o);
  // Only a failed spawn is an error; the opener's exit status is not awaited.
  if (!pid) return pid.error();
  return std::string("in your browser");
}

// ---- the command --------------------------------------------------------------------------------------------------

namespace {

Status runWeb(Command& c, const Args&) {
  auto cfg = buildConfig();
  if (!cfg) return cfg.error();
  // Only a local host is accepted, because the launch code signs in to the Qov on this computer.
  if (!config::IsLocalHost(cfg->server.host)) {
    return Error("qov web opens the Qov running on this computer; the configured server is elsewhere");
  }
  const std::string base = trimSlash(cfg->BaseURL());
  const WebClient client;
  bool told = false;
  // Waits up to 90 s for a server that may still be starting; the callback prints the
  // getting-ready line at most once.
  const bool up = waitForQov(client, base, std::chrono::seconds(90), [&] {
    if (!told) go::Printf("  Qov is getting ready\u2026\n");
    told = true;
  });
  if (!up) return Error("Qov did not start. Try: qov server start");
  // The order is fixed: the launch code is issued only for an accepted key, and the address
  // carries the code.
  auto key = ensureWebKey(client, base, config::RuntimeHome());
  if (!key) return key.error();
  auto code = launchCode(client, base, *key);
  if (!code) return code.error();
  const std::string url = webURL(base, *code);
  // --print stops before any browser starts, and the printed note asks the user to keep the
  // address private.
  if (c.GetBool("print")) {
    go::Printf("%s\n", url);
    go::Printf("  This address opens your Qov once, in the next two minutes. Keep it to yourself.\n");
    return {};
  }
  auto how = openWebWindow(url, c.GetString("browser"));
  // A window that cannot be opened is not a failure: the address is printed for the user to open,
  // and the command succeeds.
  if (!how) {
    go::Printf("  Could not open a browser. Open this address yourself:\n  %s\n", url);
    return {};
  }
  go::Printf("  Qov is open %s.\n", *how);
  return {};
}

}  // namespace

// NoArgs: `qov web` takes only its two flags.
void addWebCommand(Command& root) {
  root.add({
      .use = "web",
      .short_help = "Open Qov in a window (projects, chat, preview)",
      .long_help = kWebLong,
      .example = kWebExample,
      .args = NoArgs,
      .flags =
          {
              flags::Bool("print", "Print the address instead of opening a window"),
              flags::String("browser", "The browser to open the window with (default: Chrome or Edge)"),
          },
      .run = runWeb,
  });
}

}  // namespace qov::cmd
