/*
 * Runs the dashboard's message loop: Init pings the server, a successful ping prints the banner
 * and loads the projects, and the first project is selected, which loads its agents and dials its
 * activity feed. Once a feed connects, a listener command hands its events to Update in batches
 * and is re-armed after each batch. A message carrying a feed other than the current ws comes from
 * a replaced feed and is dropped, and a lost connection is redialled. Enter sends the typed line
 * to the pending dialog step, to a slash command, or as a task over the feed.
 */
#include "internal/tui/app.h"

#include <ctime>

#include "internal/api/projects.h"
#include "internal/api/agents.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/text.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::tui {

using toolkit::KeyMsg;
using toolkit::MouseMsg;
using toolkit::WindowSizeMsg;

namespace {

// Cap on the output buffer; the oldest lines are dropped beyond it.
constexpr size_t kMaxLines = 1000;

// Five rows are left out of the viewport, with at least one row kept: a height of 24 gives 19, a
// height of 4 gives 1.
int viewportHeight(int height) { return height - 5 > 0 ? height - 5 : 1; }

}  // namespace

// ---- commands of the loop ---------------------------------------------------------------------------------------

Cmd checkServer(const api::Client& c) {
  return [c]() -> Msg {
    // The error carries no feed, so onError handles it as one that did not come from a listener.
    if (Status s = c.Ping(); !s.ok()) return errMsg{s.error(), nullptr};
    return pingOKMsg{};
  };
}

Cmd loadProjects(const api::Client& c) {
  return [c]() -> Msg {
    auto r = api::ListProjects(c);
    if (!r) return errMsg{r.error(), nullptr};
    return projectsLoadedMsg{std::move(*r)};
  };
}

Cmd loadAgents(const api::Client& c, int64_t projectId) {
  return [c, projectId]() -> Msg {
    auto r = api::ListAgents(c, projectId);
    if (!r) return errMsg{r.error(), nullptr};
    return agentsLoadedMsg{std::move(*r)};
  };
}

// The message carries projectId so that Update can close a feed dialled for a project that is no
// longer selected.
Cmd connectWS(const Model::Dialer& dial, const std::string& wsBase, int64_t projectId) {
  return [dial, wsBase, projectId]() -> Msg {
    auto r = dial(wsBase, projectId);
    if (!r) return errMsg{r.error(), nullptr};
    return wsConnectedMsg{std::move(*r), projectId};
  };
}

Cmd waitForWS(const Feed& client) {
  // Captures the shared feed pointer, so the feed stays alive while the listener waits on it.
  return [client]() -> Msg {
    auto withQueued = [&](api::ActivityEvent first) -> Msg {
      wsEventMsg m{std::move(first), client, {}};
      // The first event plus more stays within kEventsPerMsg: with 256, one event and at most 255
      // already queued behind it.
      while (m.more.size() + 1 < kEventsPerMsg) {
        auto e = client->Events().try_pop();
        if (!e) break;
        m.more.push_back(std::move(*e));
      }
      return m;
    };
    while (true) {
      // Waits up to an hour at a time and loops on a timeout until an event arrives or the feed is
      // done.
      if (auto e = client->Next(std::chrono::hours(1))) return withQueued(std::move(*e));
      if (client->Done()) {
        // After the feed ends, events still queued are delivered before the close is reported.
        if (auto e = client->Events().try_pop()) return withQueued(std::move(*e));
        return errMsg{qov::Error("WebSocket closed"), client};
      }
    }
  };
}

Cmd tick() {
  // Fires once a second; Update re-arms it on every tickMsg.
  return toolkit::Tick(std::chrono::seconds(1), []() -> Msg { return tickMsg{}; });
}

// ---- the model -------------------------------------------------------------------------------------------------

Model::Model(config::Config c) : cfg(std::move(c)), client(api::Client::New(cfg.BaseURL())) {
  input.Placeholder = "Type a command or task...";
  input.CharLimit = 512;
  input.Focus();
  input.PromptStyle = S().prompt;
  input.TextStyle = S().text;
  input.PlaceholderStyle = S().dim;
  spinner.Frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  spinner.FPS = std::chrono::milliseconds(100);
  spinner.FrameStyle = Style().Foreground("#00FF88");
  // The default clock is the system clock, and the default dialer wraps the result of api::Connect
  // in a Feed.
  now = [] { return std::chrono::system_clock::now(); };
  dial = [](const std::string& base, int64_t id) -> Result<Feed> {
    auto r = api::Connect(base, id);
    if (!r) return r.error();
    return Feed(std::move(*r));
  };
}

// Pings the server, starts the cursor blink and starts the spinner's frames at once.
Cmd Model::Init() { return toolkit::Batch({checkServer(client), toolkit::Blink(), spinner.Tick()}); }

const models::Project* Model::selected() const {
  // Gives nullptr while selectedProj is still -1, before any project is selected.
  if (selectedProj < 0 || selectedProj >= static_cast<int>(projects.size())) return nullptr;
  return &projects[static_cast<size_t>(selectedProj)];
}

std::string Model::clock() const {
  std::time_t t = std::chrono::system_clock::to_time_t(now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[8];
  // Eight bytes hold "HH:MM" and its terminating null.
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

Cmd Model::startSpinner(const std::string& text) {
  spinning = true;
  spinMsg = text;
  spinStart = now();
  // The returned tick starts the spinner's frames; Update drops spinner ticks once spinning is
  // false, which ends the chain.
  return spinner.Tick();
}

void Model::stopSpinner() {
  spinning = false;
  spinMsg.clear();
}

void Model::updateSpinnerMsg(const std::string& text) {
  if (spinning) spinMsg = text;
}

void Model::closeFeed() {
  if (ws) ws->Close();
  ws.reset();
  connected = false;
}

void Model::appendOutput(const Lines& add) {
  lines.insert(lines.end(), add.begin(), add.end());
  size_t drop = 0;
  // Keeps only the newest kMaxLines: 998 lines plus 5 new gives 1003, so the 3 oldest are dropped.
  if (lines.size() > kMaxLines) {
    drop = lines.size() - kMaxLines;
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(drop));
  }
  // Before the first window size there is no viewport; the kept lines are handed to it with
  // SetLines when it is made.
  if (ready) {
    // The viewport holds the same lines: the new ones are laid out, the dropped ones leave it.
    viewport.Append(add, drop);
    viewport.GotoBottom();
  }
}

// Leaves everything as it was when index is out of range; callers set selectedProj themselves. The
// old feed is closed before the agents are loaded and the new feed is dialled side by side.
Cmd Model::doSelectProject(int index) {
  if (index < 0 || index >= static_cast<int>(projects.size())) return nullptr;
  const auto& p = projects[static_cast<size_t>(index)];
  agents.clear();
  agentStatuses.clear();
  closeFeed();
  appendOutput({S().success.Render(go::Sprintf("  >> Switched to %s (ID: %d)", p.name, p.id)), ""});
  return toolkit::Batch({loadAgents(client, p.id), connectWS(dial, cfg.WSURL(), p.id)});
}

Cmd Model::onError(const errMsg& e) {
  loading = false;
  // A listener of a feed that is no longer ours: that feed was closed on purpose.
  if (e.from && e.from != ws) return nullptr;
  const auto* p = selected();
  // Redials only if the feed was connected, a project is selected and fewer than 3 redials were
  // made; reconnects returns to 0 on each successful connection.
  if (connected && p && reconnects < 3) {
    connected = false;
    if (ws) ws->Close();  // its listener's last message is then ignored
    ws.reset();
    ++reconnects;
    appendOutput({S().warning.Render(go::Sprintf("  Connection lost -- reconnecting (%d/3)...", reconnects))});
    return connectWS(dial, cfg.WSURL(), p->id);
  }
  connected = false;
  // An error from the current feed's listener forgets that feed.
  if (e.from) ws.reset();
  appendOutput({S().error.Render("  !! Error: " + e.err.message())});
  // Before the viewport exists, as when the first ping fails, hints and the banner are added after
  // the error.
  if (!ready) {
    appendOutput({"", S().dim.Render("  Make sure the Qov backend is running."), S().dim.Render("  Press /quit to exit."),
                  ""});
    appendOutput(formatBanner());
  }
  return nullptr;
}

Cmd Model::Update(const Msg& msg) {
  // Messages are told apart by type with any_cast; a type not handled here gives no command.
  if (auto* k = std::any_cast<KeyMsg>(&msg)) return updateKeys(*k);
  if (auto* m = std::any_cast<MouseMsg>(&msg)) {
    viewport.Update(*m);
    return nullptr;
  }
  if (auto* w = std::any_cast<WindowSizeMsg>(&msg)) {
    width = w->width;
    height = w->height;
    int vh = viewportHeight(height);
    // The first window size creates the viewport with the lines gathered so far and scrolls to the
    // bottom; later sizes only resize it.
    if (ready) {
      viewport.SetSize(width, vh);
    } else {
      viewport = toolkit::Viewport(width, vh);
      viewport.SetLines(lines);
      viewport.GotoBottom();
      ready = true;
    }
    return nullptr;
  }
  if (auto* t = std::any_cast<toolkit::Spinner::TickMsg>(&msg)) {
    if (!spinning) return nullptr;
    return spinner.Update(*t);
  }
  // Re-arms the one-second tick.
  if (std::any_cast<tickMsg>(&msg)) return tick();
  if (std::any_cast<pingOKMsg>(&msg)) {
    loading = false;
    appendOutput(formatBanner());
    appendOutput({S().success.Render("  >> Connected to backend"), ""});
    return toolkit::Batch({loadProjects(client), tick()});
  }
  if (auto* p = std::any_cast<projectsLoadedMsg>(&msg)) {
    projects = p->projects;
    // Replaces the list; the first project is selected only while none is, so a later reload keeps
    // the selected index.
    if (projects.empty()) {
      appendOutput(formatNoProject());
    } else if (selectedProj == -1) {
      selectedProj = 0;
      return doSelectProject(0);
    }
    return nullptr;
  }
  if (auto* a = std::any_cast<agentsLoadedMsg>(&msg)) {
    agents = a->agents;
    // try_emplace keeps a status already known for an agent and gives new agents "idle".
    for (const auto& ag : agents) agentStatuses.try_emplace(ag.id, "idle");
    appendOutput(formatAgentList(sortedAgents(), agentStatuses));
    return nullptr;
  }
  if (auto* c = std::any_cast<wsConnectedMsg>(&msg)) {
    // A feed dialled for a project that is no longer selected is closed at once.
    const auto* p = selected();
    if (!p || p->id != c->project_id) {
      if (c->client) c->client->Close();
      return nullptr;
    }
    connected = true;
    reconnects = 0;
    ws = c->client;
    appendOutput({S().success.Render("  >> WebSocket connected"), ""});
    return waitForWS(ws);
  }
  if (auto* e = std::any_cast<wsEventMsg>(&msg)) {
    if (e->from && e->from != ws) return nullptr;  // a late event of a replaced feed
    handleWSEvent(e->event);
    for (const auto& later : e->more) handleWSEvent(later);
    // After the batch, the listener is re-armed on the current feed; with no feed, listening
    // stops.
    return ws ? waitForWS(ws) : nullptr;
  }
  if (auto* e = std::any_cast<errMsg>(&msg)) return onError(*e);
  if (auto* q = std::any_cast<quickStartTaskMsg>(&msg)) {
    const auto* p = selected();
    if (!p || p->id != q->project_id) return nullptr;  // another project was selected meanwhile
    // While the feed is not connected, the same message is delivered again after 500 ms, and this
    // repeats until it connects or another project is selected.
    if (ws && connected) {
      (void)ws->SendTask(q->prompt);
      appendOutput({S().dim.Render("  [" + clock() + "]") + " " + S().text.Render("quickstart >> " + q->prompt), ""});
      return startSpinner("Running quickstart task...");
    }
    quickStartTaskMsg again = *q;
    return toolkit::Tick(std::chrono::milliseconds(500), [again]() -> Msg { return again; });
  }
  return nullptr;
}

Cmd Model::updateKeys(const KeyMsg& key) {
  // Ctrl+C closes the feed before quitting, page keys scroll the viewport, Enter submits, and any
  // other key edits the input, after which the echo mode is refreshed.
  const std::string k = key.String();
  if (k == "ctrl+c") {
    if (ws) ws->Close();
    return toolkit::Quit();
  }
  if (k == "pgup" || k == "pgdown") {
    viewport.Update(key);
    return nullptr;
  }
  if (k == "enter") return routeEnter();
  Cmd c = input.Update(key);
  updateEcho();
  return c;
}

bool isSecretStep(const std::string& step) {
  return step == "cred_github_pat" || step == "cred_email_apikey" || step == "cred_vercel_token";
}

namespace {

// Where the key of a "/keys set <provider> <key>" line begins, in characters; -1 when the line is not one.
int keyStart(const std::string& value) {
  // Walk the words: "/keys", "set", the provider; the key begins after the blanks that follow.
  size_t i = 0, chars = 0;
  auto skipBlanks = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto word = [&]() -> std::string {
    size_t s = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') ++i;
    return value.substr(s, i - s);
  };
  skipBlanks();
  std::string w0 = word();
  // The line must begin with "/keys" in any letter case; "set" must match exactly.
  if (w0.empty() || w0[0] != '/') return -1;
  std::string lw0 = w0;
  for (auto& ch : lw0) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lw0 != "/keys") return -1;
  skipBlanks();
  if (word() != "set") return -1;
  skipBlanks();
  // The provider must be followed by at least one blank: "/keys set openai" gives -1, while in
  // "/keys set openai sk-abc" the key begins at character 17.
  if (word().empty() || i >= value.size()) return -1;
  skipBlanks();
  // Count characters (not bytes) up to i.
  for (size_t b = 0; b < i; ++b) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the other bytes are counted.
    if ((static_cast<unsigned char>(value[b]) & 0xC0) != 0x80) ++chars;
  }
  return static_cast<int>(chars);
}

}  // namespace

void Model::updateEcho() {
  // A secret dialog step hides the whole input; otherwise only a /keys set key is masked from its
  // first character, and only when no dialog is pending.
  if (isSecretStep(pendingCmd)) {
    input.Echo = toolkit::TextInput::EchoMode::Password;
    input.MaskFrom = -1;
    return;
  }
  input.Echo = toolkit::TextInput::EchoMode::Normal;
  input.MaskFrom = pendingCmd.empty() ? keyStart(input.Value()) : -1;
}

std::string echoText(const std::string& line, const std::string& pendingCmd) {
  if (isSecretStep(pendingCmd)) return kMask;
  if (pendingCmd.empty()) {
    // Only a line starting with "/" is parsed; "/keys set openai sk-1" echoes as "/keys set openai
    // ********", with repeated blanks reduced to one.
    auto [word, args] = parseCommand(line.size() > 1 && line[0] == '/' ? line.substr(1) : "");
    if (line[0] == '/' && word == "keys" && args.size() >= 3 && args[0] == "set") {
      return "/keys set " + args[1] + " " + kMask;
    }
  }
  return line;
}

Cmd Model::routeEnter() {
  std::string text = go::TrimSpace(input.Value());
  input.Reset();
  // Dialog steps with these prefixes accept an empty answer; edit steps instead treat an empty
  // line as keeping the current value.
  const bool dialogStep = pendingCmd.rfind("qs_", 0) == 0 || pendingCmd.rfind("deploy_", 0) == 0 ||
                          pendingCmd.rfind("cred_", 0) == 0;
  if (text.empty() && !dialogStep) {
    if (pendingCmd.rfind("edit_", 0) == 0) {
      appendOutput({S().prompt.Render("  > ") + S().dim.Render("(keep)")});
      Lines out = handleEditStep("");
      if (!out.empty()) appendOutput(out);
    }
    updateEcho();
    return nullptr;
  }
  // A dialog step takes an empty answer too: its default, or its "required" refusal.
  if (text.empty()) {
    appendOutput({S().prompt.Render("  > ") + S().dim.Render("(empty)"), ""});
  } else {
    appendOutput({S().prompt.Render("  > ") + S().text.Render(echoText(text, pendingCmd)), ""});
  }
  Output out;
  // A pending dialog takes the line before any slash command is considered, so a "/" answer goes
  // to the dialog.
  if (!pendingCmd.empty()) {
    out = handlePendingInput(text);
  } else if (text[0] == '/') {
    auto [word, args] = parseCommand(text.substr(1));
    out = executeCommand(word, args);
  } else {
    if (ws && connected) {
      (void)ws->SendTask(text);
      appendOutput({S().dim.Render("  [" + clock() + "]") + " " + S().text.Render("you >> " + text), ""});
      updateEcho();
      return startSpinner("Running task...");
    }
    appendOutput({S().error.Render("  Not connected. Select a project first (/projects, /select <id>)."), ""});
    updateEcho();
    return nullptr;
  }
  // Output with lines ends with one empty line; Output::None prints nothing.
  if (out.lines) {
    Lines l = *out.lines;
    l.push_back("");
    appendOutput(l);
  }
  updateEcho();
  return out.cmd;
}

std::pair<std::string, std::vector<std::string>> parseCommand(const std::string& text) {
  std::vector<std::string> fields;
  std::string cur;
  for (char c : text) {
    // Any run of ASCII blanks separates fields, so "Select   3" gives "select" with the argument
    // "3"; only the command word is lower-cased.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(std::move(cur));
  if (fields.empty()) return {"", {}};
  std::string word = fields[0];
  for (auto& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return {word, std::vector<std::string>(fields.begin() + 1, fields.end())};
}

Status Run(const config::Config& cfg) {
  Model m(cfg);
  toolkit::ProgramOptions opt;
  opt.mouse_cell_motion = true;
  toolkit::Program p(m, opt);
  Status s = p.Run();
  // Closes whatever feed m still holds once the loop has ended.
  m.closeFeed();
  return s;
}

}  // namespace qov::tui
