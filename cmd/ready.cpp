// `qov ready`, the chat's get-ready offer, and the system opener they use for the Mac App Store.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmd/command.h"
#include "cmd/loose.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "cmd/web.h"
#include "internal/api/operation.h"
#include "internal/config/config.h"
#include "lib/ascii.h"
#include "lib/go/fmt.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/process.h"

namespace qov::cmd {

namespace {

const char* kReadyLong =
    "The big packages Qov's work uses, each with what it is for, its download size and a rough time.\n"
    "They download in the background while you use Qov.\n"
    "\n"
    "  qov ready                        the packages, and what is downloading\n"
    "  qov ready start                  get every recommended package ready\n"
    "  qov ready start android games    only these (web, apple, android, pictures, games)\n"
    "  qov ready pause | resume         pause the downloads, or go on (also after Qov was closed)\n"
    "\n"
    "Xcode only comes from the Mac App Store: Qov opens its page and carries on when it is installed.";

// Returns an empty string for n <= 0.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Each piece is flushed at once, so a row shows before a blocking prompt or a slow server call
// that follows it.
void writeReady(std::ostream& out, const std::string& text) { out << text << std::flush; }

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += sep;
    s += words[i];
  }
  return s;
}

}  // namespace

// ---- the client and the plan ---------------------------------------------------------------------------------------

api::Client readyClient() {
  // buildConfig returns before applying --host, --port and --scheme when Load fails. A broken
  // configuration therefore also drops those overrides, and the client uses whatever address the
  // record held.
  config::Config cfg;
  (void)buildConfig(cfg);  // a configuration that cannot be read leaves the record as loaded
  return api::Client::New(cfg.BaseURL()).WithTimeout(std::chrono::seconds(120));
}

// Without ids, the server picks the plan's default selection. With ids, each id is escaped and
// joined with commas, for example {"android","games"} becomes "?selected=android,games". An empty
// but present list still sends "?selected=".
Result<Json> readyPlan(const api::Client& c, const std::optional<std::vector<std::string>>& ids) {
  std::string path = "/assistant/get-ready";
  if (ids) {
    std::vector<std::string> escaped;
    for (const auto& id : *ids) escaped.push_back(api::QueryEscape(id));
    path += "?selected=" + join(escaped, ",");
  }
  return api::Send(c, api::Request::Get(path), api::AnyValue());
}

// Sizes under 1024 MB stay in MB with a floor of 1, so 0 gives "about 1 MB" and 500 gives "about
// 500 MB". From 1024 MB up they are shown in GB with one decimal, so 1536 gives "about 1.5 GB".
std::string sizeText(int64_t mb) {
  if (mb < 1024) return go::Sprintf("about %d MB", mb <= 0 ? int64_t{1} : mb);
  return go::Sprintf("about %.1f GB", static_cast<double>(mb) / 1024.0);
}

// The rows are numbered from 1 in the plan's package order. offerGetReadyOn maps the numbers the
// user types back through that same order, so both must read the same "packages" list.
void printReadyRows(std::ostream& out, const Json& plan) {
  std::string s = "\n  Get Qov ready\n  " + repeat("\u2500", 60) + "\n";
  int n = 0;
  for (const Json& pkg : loose::objects(plan, "packages")) {
    ++n;
    std::string state = "Ready";
    if (!loose::yes(pkg, "ready")) {
      state = go::Sprintf("%s, about %d min", sizeText(loose::whole(pkg, "download_mb")),
                          std::max<int64_t>(1, loose::whole(pkg, "minutes")));
    }
    s += go::Sprintf("  %d. %-24s %s\n", n, loose::text(pkg, "title"), state);
    s += go::Sprintf("     %s\n", dim(loose::text(pkg, "for")));
    const Json& store = loose::member(pkg, "app_store");
    if (store.is_object()) {
      s += go::Sprintf("     %s\n", dim("Xcode comes from the Mac App Store (" + loose::text(store, "web") +
                                        "); Qov carries on when it is installed."));
    }
  }
  // The total line appears only when the plan has something to download. Its minutes, like each
  // row's, are raised to at least 1.
  if (loose::number(plan, "download_mb").value_or(0) > 0) {
    s += go::Sprintf("\n  In all: %s to download, about %d min on a typical home connection.\n",
                     sizeText(loose::whole(plan, "download_mb")), std::max<int64_t>(1, loose::whole(plan, "minutes")));
  }
  const Json& disk = loose::member(plan, "disk");
  // The disk message is shown only when the plan carries a disk object whose "ok" is not true.
  if (disk.is_object() && !loose::yes(disk, "ok")) s += go::Sprintf("  %s\n", loose::text(disk, "message"));
  writeReady(out, s);
}

// An "idle" status prints nothing at all. Any other status prints the overall line, one line per
// package, and the count of waiting tasks.
Status printReadyStatus(const api::Client& c, std::ostream& out) {
  auto st = api::Send(c, api::Request::Get("/assistant/get-ready/status"), api::AnyValue());
  if (!st) return st.error();
  const std::string status = loose::text(*st, "status");
  if (status == "idle") return {};
  int64_t pct = 0;
  // The progress value is read as a fraction and rounded to a whole percent, so 0.456 becomes 45.6
  // + 0.5 = 46.1, which truncates to 46.
  if (auto p = loose::number(*st, "progress")) pct = static_cast<int64_t>(*p * 100 + 0.5);
  std::string s = go::Sprintf("\n  Downloads: %s, %d%%", status, pct);
  const int64_t left = loose::whole(*st, "minutes_left");
  // The minutes left are shown only while the status is "running", since a paused run's estimate
  // would not apply.
  if (left > 0 && status == "running") s += go::Sprintf(", about %d min left", left);
  s += "\n";
  for (const Json& pkg : loose::objects(*st, "packages")) {
    s += go::Sprintf("    %-24s %s", loose::text(pkg, "title"), loose::text(pkg, "state"));
    const std::string detail = loose::text(pkg, "detail");
    if (!detail.empty()) s += "  " + detail;
    s += "\n";
  }
  const size_t waiting = loose::objects(*st, "waiting").size();
  if (waiting > 0) {
    s += go::Sprintf("  %d task(s) wait for a package and go on by themselves when it is ready.\n", waiting);
  }
  writeReady(out, s);
  return {};
}

// An empty id list reports "Everything is ready." without contacting the server. The plan is
// fetched for the same ids only to learn which of them come from the App Store. If that fetch
// fails, the plan stays null, the loop below finds no packages and no store page opens.
Status readyStart(const api::Client& c, std::ostream& out, const std::vector<std::string>& ids, bool force) {
  if (ids.empty()) {
    writeReady(out, "  Everything is ready.\n");
    return {};
  }
  Json plan = nullptr;
  if (auto p = readyPlan(c, ids)) plan = std::move(*p);  // without a plan no store pages are opened
  Json selected = Json::array();
  for (const auto& id : ids) selected.push_back(id);
  auto answer = api::Send(c, api::Request::Post("/assistant/get-ready/start", Json{{"selected", selected}, {"force", force}}),
                          api::AnyValue());
  if (!answer) return answer.error();
  // Store pages are opened only after the server confirms the downloads started. They open only
  // for App Store packages whose id is among those asked for.
  if (loose::yes(*answer, "started")) {
    writeReady(out,
          "  Downloading in the background. You can use Qov now; /ready in the chat (or `qov ready`) shows how far "
          "it is.\n");
    for (const Json& pkg : loose::objects(plan, "packages")) {
      if (!loose::member(pkg, "app_store").is_object()) continue;
      if (std::find(ids.begin(), ids.end(), loose::text(pkg, "id")) == ids.end()) continue;
      const Json& store = loose::member(pkg, "app_store");
      openURL(loose::text(store, "url"), loose::text(store, "web"));
      writeReady(out, "  The Mac App Store opened on Xcode: press Get there. Qov carries on when it is installed.\n");
    }
    return {};
  }
  const std::string reason = loose::text(*answer, "reason");
  writeReady(out, go::Sprintf("  Not started: %s\n", reason));
  // When the disk check names packages to leave out, the hint suggests the remaining ids. For
  // example, asking for android, games and web with games left out gives "qov ready start android
  // web".
  const std::vector<std::string> leave_out = loose::texts(loose::member(*answer, "disk"), "leave_out");
  if (!leave_out.empty()) {
    std::vector<std::string> fit;
    for (const auto& id : ids) {
      if (std::find(leave_out.begin(), leave_out.end(), id) == leave_out.end()) fit.push_back(id);
    }
    writeReady(out, go::Sprintf("  Try: qov ready start %s   (or --force)\n", join(fit, " ")));
  }
  // Exit code 1 marks the refused start for scripts, after the reason and any hint are printed.
  return exitError(1, "the downloads did not start");
}

// No action or "status" shows the plan rows followed by the live status. "pause" and "resume" post
// an empty object and then show the status. "start" with no ids takes the server's "selected"
// list. Any extra words after the first action word, except for start, are ignored.
Status readyRun(const api::Client& c, std::ostream& out, const std::vector<std::string>& args, bool force) {
  const std::string action = args.empty() ? "" : args[0];
  if (action.empty() || action == "status") {
    auto plan = readyPlan(c, std::nullopt);
    if (!plan) return plan.error();
    printReadyRows(out, *plan);
    return printReadyStatus(c, out);
  }
  if (action == "pause" || action == "resume") {
    if (Status s = api::Send(c, api::Request::Post("/assistant/get-ready/" + action, Json::object())); !s) return s;
    return printReadyStatus(c, out);
  }
  if (action == "start") {
    std::vector<std::string> ids(args.begin() + 1, args.end());
    if (ids.empty()) {
      auto plan = readyPlan(c, std::nullopt);
      if (!plan) return plan.error();
      ids = loose::texts(*plan, "selected");
    }
    return readyStart(c, out, ids, force);
  }
  // This error carries no exit code, so exitCodeOf turns it into 1.
  return Error(go::Sprintf("unknown: %s (status, start, pause, resume)", action));
}

// The fallback is tried only when the first opener fails, and its own result is not checked.
void openURL(const std::string& url, const std::string& fallback) {
  if (runOpener(url)) return;
  if (!fallback.empty()) (void)runOpener(fallback);
}

// ---- the chat's offer ----------------------------------------------------------------------------------------------

void offerGetReady() {
  // The question is asked only when both stdin and stdout are terminals, so piped or scripted runs
  // never block waiting for an answer.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) return;
  offerGetReadyOn(readyClient(), std::cin, std::cout);
}

void offerGetReadyOn(const api::Client& c, std::istream& in, std::ostream& out) {
  const std::filesystem::path home = config::RuntimeHome();
  const std::filesystem::path marker = home / ".get_ready_offered";
  std::error_code ec;
  // If checking the marker fails, exists reports false and the offer goes ahead.
  if (std::filesystem::exists(marker, ec)) return;
  auto plan = readyPlan(c, std::nullopt);
  if (!plan) return;  // asked again next time
  // The offer is made once: the marker is written before anything is asked.
  if (std::filesystem::create_directories(home, ec) || std::filesystem::is_directory(home, ec)) {
    // Only the marker's existence is checked anywhere here; the "ok" it holds is not read.
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << "ok";
    std::filesystem::permissions(marker, std::filesystem::perms(0644), ec);
  }
  const std::vector<std::string> selected = loose::texts(*plan, "selected");
  // With nothing selected, no offer is made, but the marker has already been written, so this
  // machine is not asked again.
  if (selected.empty()) return;
  printReadyRows(out, *plan);
  writeReady(out, "\n  Get everything ready in the background? [Y]es, [c]hoose, [n]ot now: ");
  std::string line;
  std::getline(in, line);
  // An empty answer takes the default yes. That includes pressing Enter alone and an input that
  // ends before a line, because both leave `line` empty.
  const std::string answer = ascii::lower(go::TrimSpace(line));
  if (answer.empty() || answer[0] == 'y') {
    (void)readyStart(c, out, selected, false);
  } else if (answer[0] == 'c') {
    writeReady(out, "  Numbers to get, for example 1 3 5: ");
    std::string picks;
    std::getline(in, picks);
    const std::vector<Json> packages = loose::objects(*plan, "packages");
    std::vector<std::string> ids;
    std::istringstream words(picks);
    std::string w;
    // Words that are not numbers, or that fall outside 1..packages.size(), are skipped, and
    // repeats are kept. For example, "1 3 x 9" with four packages picks the ids of packages 1 and
    // 3.
    while (words >> w) {
      auto n = go::Atoi(w);
      if (!n || *n < 1 || *n > static_cast<int64_t>(packages.size())) continue;
      ids.push_back(loose::text(packages[static_cast<size_t>(*n - 1)], "id"));
    }
    (void)readyStart(c, out, ids, false);
  } else {
    // Returns before the final blank line, because this message already ends with its own.
    writeReady(out, "  Not now. `qov ready` shows the packages any time.\n\n");
    return;
  }
  writeReady(out, "\n");
}

// ---- the command -------------------------------------------------------------------------------------------------

Status runReady(Command& c, const Args& args) { return readyRun(readyClient(), std::cout, args, c.GetBool("force")); }

// Arbitrary arguments are accepted because the action word and the package ids share the
// positional list. readyRun sorts them out, and --force only matters to start.
void addReadyCommand(Command& root) {
  root.add({
      .use = "ready [status|start [package ...]|pause|resume]",
      .short_help = "Get Qov ready: the big packages, their sizes, and the downloads in the background",
      .long_help = kReadyLong,
      .args = ArbitraryArgs,
      .flags = {flags::Bool("force", "Start even when the disk check says it does not fit")},
      .run = runReady,
  });
}

}  // namespace qov::cmd
