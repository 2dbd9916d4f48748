// The chat's slash commands: the dispatcher and the commands that answer cards, approvals and runs.
#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "internal/api/operation.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

std::string subWord(const repl::ParsedLine& line) { return line.Args.empty() ? "" : py::lower(line.Args[0]); }

}  // namespace

bool chatState::slash(const repl::ParsedLine& line) {
  auto [command, found] = repl::Resolve(line.Name);
  if (!found) {
    out->printf("  Unknown command /%s. /help lists them.\n", line.Name);
    return false;
  }
  const std::string& name = command.Name;
  const std::string sub = subWord(line);
  std::optional<Error> err;

  if (name == "quit") return true;
  if (name == "help") {
    if (!sub.empty()) {
      auto [asked, known] = repl::Resolve(sub.front() == '/' ? sub.substr(1) : sub);
      if (known) {
        out->write(repl::HelpFor(asked));
        return false;
      }
    }
    out->write(repl::Help());
  } else if (name == "go") {
    if (!lastCard) {
      err = Error("there is no card to answer; send a message first");
    } else if (auto extra = goExtra(*lastCard, line.Rest); !extra) {
      err = extra.error();
    } else {
      turn(lastPrompt, *extra);
    }
  } else if (name == "approve" || name == "deny") {
    std::string id = sub;
    const std::string choice = line.Args.size() > 1 ? py::lower(line.Args[1]) : "";
    if (id.empty()) {
      std::string path = "/assistant/approvals";
      if (!session.empty()) path += "?session=" + api::QueryEscape(session);
      Json answer;
      if (Status s = client.Get(path, answer); !s) {
        err = s.error();
      } else {
        std::vector<Json> waiting;
        if (answer.is_object() && answer.contains("approvals") && answer["approvals"].is_array()) {
          for (const Json& a : answer["approvals"]) {
            if (a.is_object()) waiting.push_back(a);
          }
        }
        if (waiting.empty()) {
          out->write("  No approval is waiting.\n");
        } else if (waiting.size() > 1) {
          std::string list;
          for (const Json& a : waiting) list += str(a, "approval_id") + "  " + str(a, "summary") + "\n";
          show("  ", list);
          err = Error("several are waiting: /approve <id> or /deny <id>");
        } else {
          id = str(waiting.front(), "approval_id");
        }
      }
    }
    if (!err && !id.empty()) (void)resolveChoice(id, name == "approve", choice);
  } else if (name == "stop") {
    if (runID.empty()) {
      out->write("  Nothing is running.\n");
    } else {
      Json answer;
      if (Status s = client.Post("/assistant/runs/" + api::PathEscape(runID) + "/stop", Json(nullptr), &answer); !s) {
        err = s.error();
      } else {
        out->printf("  %s\n", str(answer, "stopped") == "true" ? "Stopped." : "Nothing was running.");
      }
    }
  } else if (name == "details") {
    details = sub != "off";
    out->printf("  Tool steps are %s.\n", details ? "shown" : "hidden");
  } else if (name == "new") {
    session.clear();
    lastCard.reset();
    runID.clear();
    out->write("  New conversation.\n");
  } else {
    err = go::Errorf("/%s is not part of this qov's chat yet; the same works in the app", name);
  }
  if (err) out->printf("  %s\n", repl::Mask(err->message()));
  return false;
}

}  // namespace qov::cmd
