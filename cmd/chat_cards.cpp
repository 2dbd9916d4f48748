// Cards and approvals in the chat: printing a card answer, the extra keys of the turn that answers it with /go,
// the ready models, and the answers to approval and permission requests.
#include <algorithm>

#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "internal/api/operation.h"
#include "lib/go/fmt.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

// True only when the key holds a JSON boolean true; a missing key, the string "true" or the number
// 1 all count as false.
bool isTrue(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_boolean() && v.get<bool>();
}

// Text that go::Atoi rejects gives nullopt, so callers can tell "no number" apart from a typed 0.
std::optional<int64_t> wholeNumberText(std::string_view text) {
  auto n = go::Atoi(text);
  if (!n) return std::nullopt;
  return *n;
}

// The first n code points.
std::string firstChars(const std::string& s, size_t n) { return py::cut(s, n); }

// Numbers the groups from 1 in card order, the same numbering choiceWords reads back from /go.
// Each row lists the picked options by label, else by id. A group with an "other" object or a true
// "note" gets " *", and the lines that explain the star are printed only when at least one group
// was marked.
void printChoices(Output& out, const Json& cardObject) {
  std::vector<Json> groups = objectsOf(cardObject, "groups");
  bool marked = false;
  int number = 0;
  for (const Json& g : groups) {
    ++number;
    std::vector<std::string> picks;
    for (const Json& o : objectsOf(g, "options")) {
      if (isTrue(o, "picked")) picks.push_back(firstNonEmpty({str(o, "label"), str(o, "id")}));
    }
    const bool mark = member(g, "other").is_object() || isTrue(g, "note");
    marked = marked || mark;
    out.printf("    %2d %-20s %s%s\n", number, str(g, "label") + ":", plain(py::join(", ", picks)),
               mark ? " *" : "");
  }
  out.write("  /go builds it with these picks (the app lets you change each one).\n");
  if (marked) {
    out.write("  * takes your own words: /go 1 a wedding site gives question 1 your own answer,\n");
    out.write("    /go 1 + we also sell coffee beans adds a note to Qov's pick. Several: separate them with ;\n");
  }
}

}  // namespace

// Built once on first call. Any kind not listed here falls to cardTitle's underscore rule.
const std::vector<std::pair<std::string, std::string>>& cardTitles() {
  static const std::vector<std::pair<std::string, std::string>> titles = {
      {"ask", "Which module should do this?"},
      {"ask_project", "Which project?"},
      {"needs", "Something must be set up first"},
      {"locked", "This module does not fit the project"},
      {"choices", "Qov's suggested choices"},
      {"style_proposal", "What kind of game?"},
      {"concept_proposal", "Game concepts"},
      {"model_advice", "Which models fit this"},
      {"design_card", "The game's design"},
      {"sound_card", "The game's sound"},
      {"cinema_proposal", "The game's look"},
      {"level_plan", "The level plan"},
      {"next_step", "What to do next"},
      {"crew_plan", "A team for this"},
      {"schedule_proposal", "A schedule"},
      {"sales_agent", "A sales agent"},
      {"ads_plan", "Where the ads go"},
      {"connect_ai", "Connect an AI first"},
  };
  return titles;
}

// A linear scan of the table. A kind that is not listed comes back with blanks for underscores,
// e.g. "ad_budget" gives "ad budget".
std::string cardTitle(std::string_view kind) {
  for (const auto& [k, title] : cardTitles()) {
    if (k == kind) return title;
  }
  std::string t(kind);
  std::replace(t.begin(), t.end(), '_', ' ');
  return t;
}

// The card kind is read from the answer's "status" key. The answer is kept in lastCard before
// anything is printed. A "handoff" answer returns early with status "handoff" and no title. Every
// other kind prints its title and returns status "card".
turnOutcome chatState::card(const Json& answer) {
  lastCard = answer;
  turnOutcome o;
  o.Status = "card";
  o.Card = str(answer, "status");
  o.Module = str(answer, "module");
  // A reference into o.Card, so it stays valid while o lives.
  const std::string& kind = o.Card;
  if (kind == "handoff") {
    o.Status = "handoff";
    out->write("  The qov provider runs Qov's agent pipeline (your API keys or local Ollama models), which works\n");
    out->write("  through a project's team: qov task \"<message>\" --project <number>. Or pick claude or codex with "
               "/model.\n");
    return o;
  }
  out->printf("  %s\n", cardTitle(kind));
  if (kind == "ask") {
    for (const Json& c : objectsOf(member(answer, "decision"), "candidates")) {
      out->printf("    %-10s %s\n", str(c, "id"), str(c, "label"));
    }
    out->write("  Pick one with /go <module>.\n");
  } else if (kind == "ask_project") {
    for (const Json& c : objectsOf(answer, "candidates")) {
      out->printf("    #%-5s %s\n", str(c, "seq_id"), str(c, "name"));
    }
    out->write("  Pick one with /go <#number>.\n");
  } else if (kind == "needs") {
    std::string reason = str(answer, "reason");
    // The server sent no reason, so a generic sentence is built from the module label.
    if (reason.empty()) reason = str(answer, "module_label") + " needs a key, a tool or an account first.";
    show("  ", reason);
    out->write("  See /setup and /keys.\n");
  } else if (kind == "locked") {
    const Json& project = member(answer, "locked_project");
    // Without a locked_project object only the title is printed.
    if (project.is_object()) {
      out->printf("  %s does not fit %s. /go works without a project, or /project use another.\n",
                  str(answer, "module_label"), str(project, "name"));
    }
  } else if (kind == "choices") {
    printChoices(*out, member(answer, "card"));
  } else if (kind == "next_step") {
    const Json& next = member(answer, "next");
    // The first non-empty of text, title and message is shown.
    if (next.is_object()) show("  ", firstNonEmpty({str(next, "text"), str(next, "title"), str(next, "message")}));
    out->write("  /game run does the automatic steps; /go asks the chat to go on.\n");
  } else if (kind == "crew_plan") {
    out->write("  A team card waits for your approval in the app (Team builder). /team shows the saved teams.\n");
  } else if (kind == "connect_ai") {
    connectAI(str(answer, "reason"));
  } else {
    out->write("  /go goes on without this card and lets Qov decide.\n");
  }
  return o;
}

// Maps the card kind to the extra keys of the turn that answers it. The words are trimmed first.
// For "ask", the words go through unchecked as the module. For "locked", the words are ignored.
// Kinds without a branch, such as needs, crew_plan, connect_ai or handoff, end in the final error.
Result<Json> goExtra(const Json& card, std::string_view given) {
  const std::string kind = str(card, "status");
  const std::string words = go::TrimSpace(given);
  if (kind == "ask") {
    if (words.empty()) return Error("say which module: /go <module>");
    return Json{{"module", words}};
  }
  if (kind == "ask_project") {
    std::string n = words;
    // Only one leading '#' is dropped, so "#12" gives project_seq 12 but "##12" fails.
    if (!n.empty() && n.front() == '#') n.erase(0, 1);
    auto seq = wholeNumberText(n);
    if (!seq) return Error("say which project: /go <#number>");
    return Json{{"project_seq", *seq}};
  }
  if (kind == "locked") return Json{{"scope", "studio"}};
  if (kind == "choices") {
    const Json& cardObject = member(card, "card");
    Json picks = picksOf(cardObject);
    // A wrong piece of the words fails the whole /go with choiceWords' message, and no partial
    // picks are sent.
    if (Status s = choiceWords(cardObject, picks, words); !s) return s.error();
    return Json{{"choices", picks}};
  }
  // Both proposal kinds send the same pair of skip flags.
  if (kind == "model_advice") return Json{{"skip_model_advice", true}};
  if (kind == "style_proposal" || kind == "concept_proposal") {
    return Json{{"skip_style_card", true}, {"no_concepts", true}};
  }
  // Each of these cards is answered by skipping it with the same flag.
  static const char* const kNextCards[] = {"ads_plan",    "next_step",   "level_plan",      "sound_card",
                                           "design_card", "sales_agent", "cinema_proposal", "schedule_proposal"};
  for (const char* k : kNextCards) {
    if (kind == k) return Json{{"skip_next_card", true}};
  }
  return Error("there is no card to answer here");
}

// A "multi" group maps to an array of its picked option ids, which may be empty. Any other group
// maps to its first picked option, else its first option. A group with no options gets no key at
// all. Groups that share an id overwrite each other in card order.
Json picksOf(const Json& cardObject) {
  Json picks = Json::object();
  for (const Json& g : objectsOf(cardObject, "groups")) {
    const std::string id = str(g, "id");
    std::vector<Json> options = objectsOf(g, "options");
    if (str(g, "kind") == "multi") {
      Json list = Json::array();
      for (const Json& o : options) {
        if (isTrue(o, "picked")) list.push_back(str(o, "id"));
      }
      picks[id] = list;
      continue;
    }
    auto picked = std::find_if(options.begin(), options.end(), [](const Json& o) { return isTrue(o, "picked"); });
    if (picked != options.end()) {
      picks[id] = str(*picked, "id");
    } else if (!options.empty()) {
      picks[id] = str(options.front(), "id");
    }
  }
  return picks;
}

// Splits the words on ';' into pieces of the form "<number> [+]<words>". For example, "2 a wedding
// site; 3 + we also sell coffee" marks group 2's pick as "other" with the text "a wedding site".
// Group 3 keeps Qov's pick and gets the note. The texts go into picks["_text"] by group id.
Status choiceWords(const Json& cardObject, Json& picks, std::string_view given) {
  const std::string words = go::TrimSpace(given);
  // Empty words leave Qov's picks untouched and add no "_text".
  if (words.empty()) return {};
  std::vector<Json> groups = objectsOf(cardObject, "groups");
  // The count bounds the typed number. Number n selects groups[n-1], matching the 1-based numbers
  // printChoices shows.
  const int64_t count = static_cast<int64_t>(groups.size());
  Json typed = Json::object();
  for (const std::string& piece : py::split(words, ";")) {
    const std::string part = go::TrimSpace(piece);
    if (part.empty()) continue;
    // Only the first blank splits the piece. A piece with no blank, like "2", gets an empty rest
    // and fails at the "say what you want" check.
    size_t blank = part.find(' ');
    const std::string head = part.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : part.substr(blank + 1);
    auto n = wholeNumberText(head);
    if (!n || *n < 1 || *n > count) {
      return go::Errorf("start with the question's number (1 to %d), then your words: /go 2 a wedding site", count);
    }
    rest = go::TrimSpace(rest);
    const bool note = !rest.empty() && rest.front() == '+';
    if (note) rest = go::TrimSpace(rest.substr(1));
    // The cut to 200 code points comes after the '+' is stripped, so a lone "+" still counts as
    // empty.
    rest = firstChars(rest, 200);
    if (rest.empty()) return go::Errorf("say what you want after the number: /go %d <your words>", *n);
    const Json& g = groups[static_cast<size_t>(*n - 1)];
    const std::string id = str(g, "id");
    if (note) {
      // The card marks a group that takes a note or an answer of its own alike ("*"): either takes a note, and
      // Qov's pick stays.
      if (!isTrue(g, "note") && !member(g, "other").is_object()) {
        return go::Errorf("question %d (%s) takes no note", *n, str(g, "label"));
      }
    } else {
      // An answer of your own needs an "other" object, while a note also accepts a true "note".
      if (!member(g, "other").is_object()) {
        return go::Errorf("question %d (%s) takes no answer of your own; pick its options in the app", *n,
                          str(g, "label"));
      }
      if (str(g, "kind") == "multi") {
        Json& list = picks[id];
        if (!list.is_array()) list = Json::array();
        // A second answer for the same question replaces the words; "other" stays picked once.
        if (std::find(list.begin(), list.end(), Json("other")) == list.end()) list.push_back("other");
      } else {
        picks[id] = "other";
      }
    }
    // A later piece for the same question overwrites the text. An earlier answer still leaves
    // "other" picked even if a note comes last.
    typed[id] = rest;
  }
  if (!typed.empty()) picks["_text"] = typed;
  return {};
}

// The current choice is "provider" or "provider/model". It is removed from the ready list so it is
// never offered as the switch. The first remaining entry is the one suggested for /model.
void chatState::connectAI(std::string_view reason) {
  const std::string current = model.empty() ? provider : provider + "/" + model;
  show("  ", reason.empty() ? current + " is not connected on this computer." : std::string(reason));
  std::vector<std::string> ready = readyModels();
  ready.erase(std::remove(ready.begin(), ready.end(), current), ready.end());
  if (!ready.empty()) {
    out->printf("  Ready here: %s\n", py::join(", ", ready));
    out->printf("  Switch with /model %s, then send the message again. /model lists every model.\n", ready.front());
    return;
  }
  out->write("  No AI is connected yet. Add an API key with /keys set <name> (/keys lists them: Claude, OpenAI,\n");
  out->write("  Gemini and more), or connect one in the app: Settings, Keys. Then send the message again.\n");
}

// A failed catalog GET yields an empty list, which sends connectAI to its "No AI is connected"
// text. Providers are skipped when unavailable, when their id is empty or "qov", or when they have
// no models. claude and codex are listed bare. Others appear as "id/model", using the first model
// with tools true, else the first model.
std::vector<std::string> chatState::readyModels() {
  std::vector<std::string> ready;
  Json catalog;
  if (!client.Get("/assistant/catalog", catalog)) return ready;
  const Json& models = member(catalog, "models");
  for (const Json& p : objectsOf(catalog, "providers")) {
    const std::string id = str(p, "id");
    if (!isTrue(p, "available") || id.empty() || id == "qov") continue;
    if (id == "claude" || id == "codex") {
      ready.push_back(id);
      continue;
    }
    std::vector<Json> list = objectsOf(models, id);
    if (list.empty()) continue;
    auto withTools = std::find_if(list.begin(), list.end(), [](const Json& m) { return isTrue(m, "tools"); });
    ready.push_back(id + "/" + str(withTools != list.end() ? *withTools : list.front(), "id"));
  }
  return ready;
}

// Returns true only when an answer was actually sent. The cost sentence is added only when the
// estimate has a non-empty usd. With choices, "deny" mode answers "stop" and every other mode
// waits for /approve. Without choices, "ask" prompts and "deny" refuses. Any other mode leaves the
// approval pending.
bool chatState::qovApproval(const Json& event, std::string_view mode) {
  const std::string id = str(event, "approval_id");
  std::string cost;
  const Json& estimate = member(event, "cost_estimate");
  if (estimate.is_object()) {
    if (std::string usd = str(estimate, "usd"); !usd.empty()) cost = " It costs about $" + usd + ".";
  }
  show("  Approval needed: ", firstNonEmpty({str(event, "summary"), str(event, "tool"), "a step"}) + "." + cost);
  std::vector<Json> choices = objectsOf(event, "choices");
  if (!choices.empty()) {
    std::vector<std::string> ids;
    int n = 0;
    for (const Json& c : choices) {
      out->printf("    %d. %s  (/approve %s %s)\n", ++n, str(c, "label"), id, str(c, "id"));
      ids.push_back(str(c, "id"));
    }
    if (mode == "deny") {
      out->write("  Scripts never pick a stronger model or more money for you.\n");
      return resolveChoice(id, false, "stop");
    }
    out->printf("  Nothing runs before you pick. /approve %s <%s>\n", id, py::join(" | ", ids));
    return false;
  }
  if (mode == "ask") return resolve(id, ask("  Allow it?"));
  if (mode == "deny") {
    out->write("  Denied (scripts never approve a paid or outward step; use the chat or qov approvals allow).\n");
    return resolve(id, false);
  }
  out->printf("  Left waiting. Answer with /approve %s or /deny %s\n", id, id);
  return false;
}

// POSTs {"allow": allow} to the escaped approval path and requires an object answer. A failure is
// shown through friendlyErr and returns false, with nothing else printed.
bool chatState::resolve(std::string_view approvalID, bool allow) {
  auto answer = api::Send(client, api::Request::Post("/assistant/approvals/" + api::PathEscape(approvalID),
                                                     Json{{"allow", allow}}),
                          api::AnObject());
  if (!answer) {
    show("  ", friendlyErr(answer.error()));
    return false;
  }
  out->printf("  %s.\n", allow ? "Allowed" : "Denied");
  return true;
}

bool chatState::resolveChoice(std::string_view approvalID, bool allow, std::string_view choice) {
  if (choice.empty()) return resolve(approvalID, allow);
  // The choice "stop" always sends allow false, even when allow is true. An empty choice falls
  // back to a plain resolve.
  Json body{{"allow", allow && choice != "stop"}, {"choice", std::string(choice)}};
  auto answer = api::Send(client, api::Request::Post("/assistant/approvals/" + api::PathEscape(approvalID), body),
                          api::AnObject());
  if (!answer) {
    show("  ", friendlyErr(answer.error()));
    return false;
  }
  out->printf("  Answered: %s.\n", std::string(choice));
  return true;
}

// Only "ask" mode can allow; every other mode posts a denial for this single request ("once"). The
// path is built from the session and the event's request_id, both escaped.
void chatState::providerPermission(const Json& event, std::string_view mode) {
  show("  The agent wants to run: ", clip(str(event, "text"), 300));
  const bool allow = mode == "ask" ? ask("  Allow it?") : false;
  const std::string path = "/assistant/sessions/" + api::PathEscape(session) + "/permissions/" +
                           api::PathEscape(str(event, "request_id"));
  if (Status s = api::Send(client, api::Request::Post(path, Json{{"allow", allow}, {"scope", "once"}})); !s) {
    show("  ", friendlyErr(s.error()));
    return;
  }
  // "Not allowed." is printed only after the denial was posted successfully.
  if (!allow) out->write("  Not allowed.\n");
}

}  // namespace qov::cmd
