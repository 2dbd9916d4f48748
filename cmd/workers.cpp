// `qov worker`: the distributed worker nodes of the local server (the orchestrator): the cluster's workers and
// sums, agents placed on workers by id or by role and tag, a worker force-disconnected, this machine started as a
// worker of another, and the QR code that pairs a phone as a worker.
#include "cmd/workers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"
#include "cmd/thin.h"
#include "cmd/web.h"
#include "internal/api/client.h"
#include "internal/api/operation.h"
#include "internal/api/workers.h"
#include "internal/config/config.h"
#include "internal/models/models.h"
#include "lib/foreground.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/os.h"
#include "lib/http.h"
#include "lib/process.h"
#include "lib/py/str.h"
#include "lib/qr.h"

namespace qov::cmd {

namespace {

// Long help of `qov worker`, walking from the pre-shared key on the orchestrator to placing agents
// by id or by role and tag.
constexpr const char* kWorkerLong =
    "Run agents on several machines. Each worker brings its own GPU, models and model providers; the local\n"
    "server (the orchestrator) sends it the agents placed there.\n"
    "\n"
    "Workers are opt-in: with no worker configured, every agent runs locally on the orchestrator machine.\n"
    "\n"
    "Setup:\n"
    "  1. On the orchestrator, start the server with a pre-shared key:\n"
    "       QOV_WORKER_PSK=<secret>\n"
    "  2. On each other machine, start a worker:\n"
    "       qov worker start --orchestrator ws://192.168.1.10:47800/ws/worker --psk <secret>\n"
    "  3. Place agents on workers:\n"
    "       qov worker assign --agent 5 --worker worker-abc123\n"
    "       qov worker route --role developer --tag gpu";

constexpr const char* kRouteLong =
    "Dispatch every agent of a role to the workers that carry a tag.\n"
    "\n"
    "Examples:\n"
    "  qov worker route --role developer --tag gpu\n"
    "  qov worker route --role ml_engineer --tag high-mem";

constexpr const char* kStartLong =
    "Turn this machine into a worker of another machine's Qov server. The worker detects its available models,\n"
    "GPU and API keys, registers with the orchestrator and waits for tasks.\n"
    "\n"
    "Examples:\n"
    "  qov worker start -o ws://192.168.1.10:47800/ws/worker --psk <secret>\n"
    "  qov worker start -o ws://192.168.1.10:47800/ws/worker --psk <secret> --tags gpu,high-mem\n"
    "  qov worker start -o ws://192.168.1.10:47800/ws/worker --psk <secret> --max-concurrent 2";

constexpr const char* kQRLong =
    "Show a QR code for Qov Mobile: it holds this machine's IP address, the server's port and the pre-shared key.\n"
    "When QOV_WORKER_PSK is not set, a key is generated and printed so that the server can be started with it.\n"
    "\n"
    "Examples:\n"
    "  qov worker qr\n"
    "  qov worker qr --port 47800\n"
    "  qov worker qr --psk <your-key>";

// A dot drawn with ANSI colour codes: green for a live worker, red otherwise.
std::string dot(bool alive) { return alive ? "\033[32m●\033[0m" : "\033[31m●\033[0m"; }

// An empty list prints how to turn workers on instead of an empty table.
void printWorkers(thin::Input&, const std::vector<models::WorkerInfo>& workers) {
  if (workers.empty()) {
    go::Printf("  No workers connected.\n\n");
    go::Printf("  To enable distributed workers:\n");
    go::Printf("    1. Set QOV_WORKER_PSK=<secret> on the server\n");
    go::Printf(
        "    2. Start a worker: qov worker start --orchestrator ws://<host>:<port>/ws/worker --psk <secret>\n");
    return;
  }
  go::Printf("  Connected Workers (%d)\n\n", static_cast<int64_t>(workers.size()));
  for (const auto& w : workers) {
    // load is a fraction, so 0.375 prints as "load=38%". tasks shows active over the worker's
    // maximum; models shows only a count, with the names on their own line below.
    go::Printf("  %s %-20s %-15s load=%.0f%%  tasks=%d/%d  models=%d\n", dot(w.is_alive), w.worker_id, w.hostname,
               w.load * 100, w.active_tasks, w.max_concurrent, static_cast<int64_t>(w.available_models.size()));
    if (!w.tags.empty()) go::Printf("    tags: %s\n", py::join(", ", w.tags));
    if (!w.available_models.empty()) go::Printf("    models: %s\n", py::join(", ", w.available_models));
  }
}

void printCluster(thin::Input&, const models::ClusterStatus& s) {
  // With distributed workers off, only the server's message is shown and the counts are skipped.
  if (!s.distributed_enabled) {
    go::Printf("  Distributed workers: disabled\n");
    if (!s.message.empty()) go::Printf("  %s\n", s.message);
    return;
  }
  go::Printf("  Cluster Status\n");
  go::Printf("    Workers:    %d alive / %d total\n", s.alive_workers, s.total_workers);
  go::Printf("    Tasks:      %d active / %d capacity\n", s.total_active_tasks, s.total_capacity);
  if (!s.available_models.empty()) go::Printf("    Models:     %s\n", py::join(", ", s.available_models));
  if (!s.available_providers.empty()) go::Printf("    Providers:  %s\n", py::join(", ", s.available_providers));
  if (!s.role_routing.empty()) {
    go::Printf("    Routing:\n");
    // Each role maps to a single tag, printed as role → tag.
    for (const auto& [role, tag] : s.role_routing) go::Printf("      %s → workers tagged '%s'\n", role, tag);
  }
}

}  // namespace

// ---- start and qr ------------------------------------------------------------------------------------------------

std::string orchestratorBase(const std::string& orchestrator) {
  std::string base = orchestrator;
  if (size_t at = base.find("ws://"); at != std::string::npos) base.replace(at, 5, "http://");
  if (size_t at = base.find("wss://"); at != std::string::npos) base.replace(at, 6, "https://");
  if (size_t at = base.find("/ws/"); at != std::string::npos) base.resize(at);
  return base;
}

int concurrencyForMemory(uint64_t bytes) {
  // Counts whole GiB, rounded down. 15.9 GiB counts as 15 and gives 3, 24 GiB gives 4, 64 GiB or
  // more gives 8, and anything under 8 GiB gives 2.
  const uint64_t gib = bytes >> 30;
  if (gib >= 64) return 8;
  if (gib >= 32) return 6;
  if (gib >= 16) return 4;
  if (gib >= 8) return 3;
  return 2;
}

namespace {

std::optional<uint64_t> unsignedOf(std::string_view text) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Rejects empty text, a sign, trailing characters such as "12kB", and values past uint64_t's
  // range, so only a plain run of digits that fits is accepted.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

uint64_t getSystemRAMBytes(const std::string& meminfo) {
  std::ifstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    // Reads the line "MemTotal:  16318512 kB", whose second field is in KiB, so the result here is
    // 16318512 × 1024 bytes.
    if (line.size() < 9 || !line.starts_with("MemTotal:")) continue;
    const auto fields = py::split(line);
    if (fields.size() < 2) continue;
    if (auto kib = unsignedOf(fields[1])) return *kib * 1024;
  }
  // When the file is missing or has no usable line, sysctl's hw.memsize gives the size in bytes
  // directly, within 10 s.
  proc::Options o;
  o.argv = {"sysctl", "-n", "hw.memsize"};
  o.timeout = std::chrono::seconds(10);
  if (auto r = proc::run(o); r && r->success()) {
    if (auto n = unsignedOf(py::strip(r->out))) return *n;
  }
  // 8 GiB when both sources fail, which concurrencyForMemory turns into 3 agents.
  return uint64_t{8} << 30;
}

std::string pickLocalIP(const std::vector<std::string>& addresses) {
  std::vector<std::string> v4;
  for (std::string a : addresses) {
    if (a.starts_with("::ffff:") && a.find('.') != std::string::npos) a = a.substr(7);
    if (a.find(':') != std::string::npos || a.find('.') == std::string::npos) continue;  // IPv6
    if (a.starts_with("127.")) continue;
    v4.push_back(a);
  }
  // A 192.168.x or 10.x address is preferred; otherwise the first remaining IPv4 in list order, or
  // "" when none is left.
  for (const auto& a : v4) {
    if (a.starts_with("192.168.") || a.starts_with("10.")) return a;
  }
  return v4.empty() ? std::string() : v4.front();
}

std::string getLocalIP() {
  ifaddrs* list = nullptr;
  // A failed interface listing gives "", which workerQR replaces with 127.0.0.1.
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> texts;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Interfaces without an address are skipped, as are families other than IPv4 and IPv6.
    if (i->ifa_addr == nullptr) continue;
    // Sized for the longest IPv6 text, which also fits any IPv4 address.
    char buf[INET6_ADDRSTRLEN] = {0};
    if (i->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    texts.emplace_back(buf);
  }
  ::freeifaddrs(list);
  // The addresses were copied into texts, so the list is already freed when the choice is made.
  return pickLocalIP(texts);
}

std::string maskedKey(const std::string& key) {
  // Keys of 8 characters or fewer are fully hidden; longer ones keep 4 at each end, so
  // "abcdefghij" shows "abcd...ghij".
  if (key.size() <= 8) return "********";
  return key.substr(0, 4) + "..." + key.substr(key.size() - 4);
}

namespace {

// A candidate folder found from the current directory counts only when it is the user's own and nobody else may
// write to it: a shared folder would let another user choose the program that runs.
bool ownSafeFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Passes only when the folder is owned by the effective user and has neither the group nor the
  // other write bit. A path that can't be stat'd or isn't a directory fails.
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool holdsWorker(const std::string& dir) {
  std::error_code ec;
  // A folder counts as the server only if core/distributed/worker.py is a regular file in it; a
  // filesystem error gives false instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::path(dir) / "core" / "distributed" / "worker.py", ec);
}

// A word as a POSIX shell reads it back unchanged.
std::string shellQuote(const std::string& word) { return "'" + py::replace(word, "'", "'\\''") + "'"; }

}  // namespace

// A configured server folder is taken as given, without the checks below.
std::string workerServerDir(const std::string& configured) {
  if (!configured.empty()) return configured;
  // These relative paths resolve against the current directory, which is why they must pass the
  // ownership check; the first that qualifies wins.
  for (const char* rel : {"../Server", "../../Server"}) {
    if (ownSafeFolder(rel) && holdsWorker(rel)) return rel;
  }
  // QOV_SERVER_DIR must hold the worker module but is not held to the ownership rule. "" means no
  // folder, and workerStart then prints the commands instead of running them.
  const std::string env = go::Getenv("QOV_SERVER_DIR");
  if (!env.empty() && holdsWorker(env)) return env;
  return {};
}

Result<std::string> terminalQR(const std::string& payload) {
  // The matrix from qr::encode is square and indexed [y][x]; an encoding error is returned
  // unchanged.
  auto modules = qr::encode(payload);
  if (!modules) return modules.error();
  // The margin is two light modules on each side. Each module is two spaces with a background
  // colour so it prints roughly square: a 21×21 code gives 25 rows of 25 cells.
  constexpr int kQuiet = 2;
  const std::string dark = "\033[40m  \033[0m", light = "\033[47m  \033[0m";
  const int n = static_cast<int>(modules->size());
  std::string out;
  for (int y = -kQuiet; y < n + kQuiet; ++y) {
    for (int x = -kQuiet; x < n + kQuiet; ++x) {
      // Positions outside the matrix make up the light margin.
      const bool on = y >= 0 && y < n && x >= 0 && x < n && (*modules)[y][x];
      out += on ? dark : light;
    }
    out += "\n";
  }
  return out;
}

namespace {

// POST /workers/pair/browser returns a session id, an approval path and a lifetime in seconds. The
// path is opened in the browser, and the session's status is polled until it is approved with a
// key or the lifetime runs out.
Result<std::string> browserKey(const WorkerStartFlags& f, const Clock& clock) {
  go::Printf("  🌐 Opening browser for authentication...\n");
  const std::string base = orchestratorBase(f.orchestrator);
  const api::Client client = api::Client::New(base);
  Json start;
  if (Status s = client.Post("/workers/pair/browser", std::nullopt, &start); !s) {
    return Error::wrap("browser auth failed: %w", s.error());
  }
  const std::string session = start.value("session_id", std::string());
  const std::string approve = start.value("approve_url", std::string());
  // A missing or non-integer expires_in counts as 0, so the deadline is now and the wait ends at
  // once with "timed out after 0s".
  const int64_t expires = start.contains("expires_in") && start["expires_in"].is_number_integer()
                              ? start["expires_in"].get<int64_t>()
                              : 0;
  // The approval address stays on the orchestrator: a path of its own, never another site.
  auto url = http::parse_url(base);
  // The path must begin with exactly one "/", since "//host" or "/\host" would be read by a
  // browser as another host. A space, tab, line break or backslash anywhere is also refused.
  if (!url || approve.size() < 1 || approve[0] != '/' || (approve.size() > 1 && (approve[1] == '/' || approve[1] == '\\')) ||
      approve.find_first_of(" \t\r\n\\") != std::string::npos) {
    return Error(go::Sprintf("browser auth failed: the orchestrator's approval address %q is not a path on it",
                             approve));
  }
  // Only a warning: plain http to a non-loopback host still goes ahead.
  if (url->scheme == "http" && !http::is_loopback_host(url->host)) {
    go::Fprintf(stderr, "  ⚠  %s is plain http: the worker's key will cross the network unencrypted.\n", base);
  }
  // Scheme and host come from the orchestrator base, never from the answer; only the checked path
  // is appended.
  const std::string address = url->scheme + "://" + url->host_port + approve;
  go::Printf("  Approve URL: %s\n", address);
  openBrowser(address);
  go::Printf("  ⏳ Waiting for browser approval...\n");
  const auto deadline = clock.now() + std::chrono::seconds(expires);
  // Polls every 2 s, sleeping before the first look. A failed status request is skipped silently,
  // and each unapproved answer prints a dot.
  while (clock.now() < deadline) {
    clock.sleep_for(std::chrono::seconds(2));
    Json state;
    if (Status s = client.Get(api::PathOf("/workers/pair/browser/{}/status", session), state); !s) continue;
    if (state.is_object() && state.value("approved", false)) {
      const std::string key = state.value("psk", std::string());
      if (!key.empty()) go::Printf("  ✅ Approved! Connecting...\n");
      // Approval without a key ends the wait and falls through to the same time-out error.
      if (key.empty()) break;
      return key;
    }
    go::Printf(".");
  }
  return Error(go::Sprintf("browser approval timed out after %ds", expires));
}

Result<std::string> exchangeCode(const WorkerStartFlags& f) {
  go::Printf("  🔑 Exchanging pairing code %s...\n", f.pair);
  const api::Client client = api::Client::New(orchestratorBase(f.orchestrator));
  Json answer;
  // The code is query-escaped into the URL, and a failed exchange reminds the user that codes
  // expire after 5 minutes.
  Status s = client.Post("/workers/pair/exchange?code=" + api::QueryEscape(f.pair), std::nullopt, &answer);
  if (!s) {
    return Error::wrap("pairing failed: %w\nMake sure the code is correct and not expired (5 min)", s.error());
  }
  go::Printf("  ✅ Paired successfully!\n");
  // An answer without a string psk yields "", which workerStart then rejects as having no key.
  return answer.is_object() ? answer.value("psk", std::string()) : std::string();
}

}  // namespace

Status workerStart(const WorkerStartFlags& f, const Clock& clock) {
  if (f.orchestrator.empty()) return Error("--orchestrator URL is required");
  std::string key = f.psk;
  // --psk wins. --browser runs only when neither --psk nor --pair is given, and --pair is
  // exchanged only when no key came from the first two.
  if (f.browser && f.psk.empty() && f.pair.empty()) {
    auto k = browserKey(f, clock);
    if (!k) return k.error();
    key = *k;
  }
  if (!f.pair.empty() && key.empty()) {
    auto k = exchangeCode(f);
    if (!k) return k.error();
    key = *k;
  }
  if (key.empty()) return Error("--psk or --pair is required");

  int max = f.max_concurrent;
  // Zero or a negative --max-concurrent means auto-detect from RAM.
  if (max <= 0) {
    const uint64_t bytes = getSystemRAMBytes();
    max = concurrencyForMemory(bytes);
    go::Printf("  Auto-detected %d GB RAM → max %d concurrent agents\n", static_cast<int64_t>(bytes >> 30),
               static_cast<int64_t>(max));
  }
  std::vector<std::string> tags;
  // Tags are split on commas and trimmed, and empty pieces are dropped: "gpu, ,high-mem" gives gpu
  // and high-mem.
  for (const std::string& piece : py::split(f.tags, ",")) {
    if (auto t = py::strip(piece); !t.empty()) tags.push_back(t);
  }
  // settings mirrors the flags as one JSON argument for the printed command. tags is null when
  // none are given, and worker_id is added only when set.
  Json settings = {{"max_concurrent", max},
                   {"orchestrator_url", f.orchestrator},
                   {"psk", key},
                   {"tags", tags.empty() ? Json(nullptr) : Json(tags)}};
  if (!f.id.empty()) settings["worker_id"] = f.id;

  go::Printf("  Starting Qov Worker Node...\n");
  go::Printf("    Orchestrator: %s\n", f.orchestrator);
  if (!f.id.empty()) go::Printf("    Worker ID:    %s\n", f.id);
  if (!tags.empty()) go::Printf("    Tags:         %s\n", py::join(", ", tags));
  go::Printf("    Max Tasks:    %d\n\n", static_cast<int64_t>(max));

  std::string configured;
  // A config that fails to build leaves configured empty, so only the folder search applies.
  if (auto cfg = buildConfig()) configured = cfg->server.server_dir;
  const std::string dir = workerServerDir(configured);
  // With no server folder, both ways to start the worker by hand are printed with every value
  // shell-quoted, so a key with spaces or quotes survives being pasted. Nothing is run, and the
  // command succeeds.
  if (dir.empty()) {
    go::Printf("  To start a worker, run directly with Python:\n");
    go::Printf("    cd <server-dir> && python -m core.distributed.worker %s\n",
               shellQuote(go::json::Marshal(settings)));
    go::Printf("\n");
    std::string line = "    python -m core.distributed.worker --orchestrator " + shellQuote(f.orchestrator) +
                       " --psk " + shellQuote(key);
    if (!f.id.empty()) line += " --id " + shellQuote(f.id);
    if (!tags.empty()) line += " --tags " + shellQuote(py::join(",", tags));
    go::Printf("%s --max-concurrent %d\n", line, static_cast<int64_t>(max));
    return {};
  }

  // The arguments go to python3 as a vector, not a shell line, so no quoting is needed here.
  std::vector<std::string> argv = {"python3", "-m", "core.distributed.worker", "--orchestrator", f.orchestrator,
                                   "--psk", key, "--max-concurrent", std::to_string(max)};
  if (!f.id.empty()) argv.insert(argv.end(), {"--id", f.id});
  if (!tags.empty()) argv.insert(argv.end(), {"--tags", py::join(",", tags)});
  std::vector<std::string> shown = argv;
  // Index 6 is the key, after python3, -m, the module, --orchestrator, its URL and --psk. Only the
  // echoed line shows it masked; the real argv keeps the key.
  shown[6] = maskedKey(key);
  go::Printf("  Running: cd %s && %s\n", dir, py::join(" ", shown));
  // Flushed before the child writes to the inherited stdout, so the Running line appears before
  // the worker's own output.
  std::fflush(stdout);

  proc::Options o;
  o.argv = argv;
  o.cwd = dir;
  o.stdout_to = proc::Redirect::inherit();
  o.stderr_to = proc::Redirect::inherit();
  o.new_process_group = false;
  auto r = proc::run_foreground(o);
  if (!r) return Error::wrap("failed to start worker: %w", r.error());
  // Success needs exit code 0 and no terminating signal; a worker ended by a signal is reported
  // with code -1.
  if (r->exit_code == 0 && r->term_signal == 0) return {};
  return Error(go::Sprintf("worker exited with code %d", static_cast<int64_t>(r->term_signal != 0 ? -1 : r->exit_code)));
}

Status workerQR(const std::string& port_flag, const std::string& psk_flag) {
  std::string port = port_flag;
  if (port.empty()) {
    // With no --port, the configured effective port is used, and a load error is ignored.
    config::Config cfg;
    (void)config::Load(cfg);
    port = std::to_string(cfg.EffectivePort());
  }
  std::string key = psk_flag;
  if (key.empty()) key = go::Getenv("QOV_WORKER_PSK");
  // Marks that no key came from the flag or QOV_WORKER_PSK, so the key is printed in full below
  // for starting the server with it.
  const bool generated = key.empty();
  if (generated) {
    try {
      // 32 random bytes, base64-encoded; failing to get them ends the command with an error.
      key = fs::base64_encode(fs::random_bytes(32));
    } catch (const std::exception& e) {
      return Error(std::string("failed to generate PSK: ") + e.what());
    }
  }
  std::string host = getLocalIP();
  if (host.empty()) host = "127.0.0.1";
  // A 16-byte pairing token, written below as 32 lowercase hex characters: byte 0xa7 becomes "a7".
  std::string token(16, '\0');
  try {
    token = fs::random_bytes(16);
  } catch (const std::exception&) {
  }
  static const char* kHex = "0123456789abcdef";
  std::string token_hex;
  for (unsigned char ch : token) token_hex += std::string{kHex[ch >> 4], kHex[ch & 15]};
  // ts is the current Unix time in seconds, sent as a string like the port.
  const int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The QR code carries exactly these five members: host, pairing token, port, key and time, all
  // strings.
  const Json payload = {{"host", host}, {"pairing_token", token_hex}, {"port", port}, {"psk", key},
                        {"ts", std::to_string(ts)}};
  auto code = terminalQR(go::json::Marshal(payload));
  if (!code) return code.error();
  go::Printf("\n  📱 Scan this QR code with Qov Mobile\n  ─────────────────────────────────────\n\n");
  go::Printf("%s", *code);
  go::Printf("\n  Host: %s\n  Port: %s\n", host, port);
  // Only a generated key is printed whole, together with the server command that must use it. A
  // given key is masked, keeping 4 characters at each end when it is longer than 8.
  if (generated) {
    go::Printf("\n  ⚠  PSK was auto-generated. Start your server with:\n");
    go::Printf("     QOV_WORKER_PSK=\"%s\" python -m uvicorn main:app --host 0.0.0.0 --port %s\n", key, port);
  } else if (key.size() <= 8) {
    go::Printf("  PSK:  %s\n", maskedKey(key));
  } else {
    go::Printf("  PSK:  %s...%s\n", key.substr(0, 4), key.substr(key.size() - 4));
  }
  go::Printf("\n");
  return {};
}

void addWorkerCommands(Command& root) {
  // `worker` has no run of its own; it only groups the subcommands added below.
  Command& worker = root.add({
      .use = "worker",
      .short_help = "Manage distributed worker nodes",
      .long_help = kWorkerLong,
  });
  thin::add(worker, {
      thin::Row<std::vector<models::WorkerInfo>>{
          .use = "list",
          .short_help = "List connected workers",
          .call = [](thin::Input& in) { return in.call(api::ListWorkers); },
          .fails = "failed to list workers: %w",
          .print = printWorkers,
      },
      thin::Row<models::ClusterStatus>{
          .use = "status",
          .short_help = "Show cluster status summary",
          .call = [](thin::Input& in) { return in.call(api::ClusterStatus); },
          .fails = "failed to get cluster status: %w",
          .print = printCluster,
      },
  });
  worker.add({
      .use = "start",
      .short_help = "Start this machine as a worker node",
      .long_help = kStartLong,
      .args = ArbitraryArgs,
      .flags = {flags::String("orchestrator", "WebSocket URL of orchestrator").Short("o"),
                flags::String("psk", "Pre-shared key for authentication"),
                flags::String("pair", "8-char pairing code (alternative to --psk)"),
                flags::Bool("browser", "Authenticate by approving this worker in your browser"),
                flags::String("id", "Worker ID (auto-generated if not set)"),
                flags::String("tags", "Comma-separated routing tags"),
                flags::Int("max-concurrent", "Maximum parallel tasks (0=auto-detect from RAM)")},
      .run = [](Command& c, const Args&) -> Status {
        return workerStart({.orchestrator = c.GetString("orchestrator"),
                            .psk = c.GetString("psk"),
                            .pair = c.GetString("pair"),
                            .browser = c.GetBool("browser"),
                            .id = c.GetString("id"),
                            .tags = c.GetString("tags"),
                            .max_concurrent = c.GetInt("max-concurrent")});
      },
  });
  thin::add(worker, {
      thin::Row<void>{
          .use = "assign",
          .short_help = "Assign an agent to a specific worker",
          .flags = {flags::Int64("agent", "Agent ID to assign"), flags::String("worker", "Worker ID to assign to")},
          .call =
              [](thin::Input& in) -> Status {
                // An agent id of 0 counts as not given, as does an empty worker id; the refusal
                // comes before any request.
                if (in.number64("agent") == 0 || in.text("worker").empty()) {
                  return in.refuse("--agent and --worker are required");
                }
                return in.call(api::AssignAgentToWorker, in.number64("agent"), in.text("worker"));
              },
          .fails = "failed to assign: %w",
          .print =
              [](thin::Input& in) {
                go::Printf("  ✓ Agent %d assigned to worker %s\n", in.number64("agent"), in.text("worker"));
              },
      },
      thin::Row<void>{
          .use = "route",
          .short_help = "Route agents by role to workers by tag",
          .long_help = kRouteLong,
          .flags = {flags::String("role", "Agent role (e.g. developer)"),
                    flags::String("tag", "Worker tag to route to (e.g. gpu)")},
          .call =
              [](thin::Input& in) -> Status {
                if (in.text("role").empty() || in.text("tag").empty()) {
                  return in.refuse("--role and --tag are required");
                }
                return in.call(api::SetRouting, in.text("role"), in.text("tag"));
              },
          .fails = "failed to set routing: %w",
          .print =
              [](thin::Input& in) {
                go::Printf("  ✓ Role '%s' → workers tagged '%s'\n", in.text("role"), in.text("tag"));
              },
      },
      thin::Row<void>{
          .use = "remove [worker-id]",
          .short_help = "Force-disconnect a worker",
          .args = ExactArgs(1),
          .call = [](thin::Input& in) -> Status { return in.call(api::RemoveWorker, in.arg(0)); },
          .fails = "failed to remove worker: %w",
          .print = [](thin::Input& in) { go::Printf("  ✓ Worker %s removed\n", in.arg(0)); },
      },
  });
  // qr accepts positional arguments but ignores them, reading only --port and --psk.
  worker.add({
      .use = "qr",
      .short_help = "Show QR code for mobile worker pairing",
      .long_help = kQRLong,
      .args = ArbitraryArgs,
      .flags = {flags::String("port", "Server port (default: the port the local server is running on)"),
                flags::String("psk", "Pre-shared key (uses QOV_WORKER_PSK env if not set)")},
      .run = [](Command& c, const Args&) -> Status { return workerQR(c.GetString("port"), c.GetString("psk")); },
  });
}

}  // namespace qov::cmd
