// The chat's /team: who works on the project, the saved teams, and the project's Team mode (on or off, its
// preset, its Coder) with the log of its Team runs. All of it lives on the server per project.
#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "cmd/loose.h"
#include "internal/api/client.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

const Json& objectOf(const Json& obj, std::string_view key) {
  // A shared empty object with static lifetime is returned for a missing or non-object member.
  // Callers can read keys from the returned reference without checking it.
  static const Json none = Json::object();
  const Json& m = loose::member(obj, key);
  return m.is_object() ? m : none;
}

}  // namespace

Status chatState::cmdTeam(const std::string& sub, const std::vector<std::string>& args) {
  // These four subwords change or read the project's Team mode, which needs a project.
  if (sub == "mode" || sub == "preset" || sub == "coder" || sub == "log") return cmdTeamMode(sub, args);
  std::string s;
  if (projectSeq > 0) {
    const std::string seq = std::to_string(projectSeq);
    // Each lookup that fails is left out silently, so the report shows whatever answered.
    if (Json team; client.Get("/assistant/team/projects/" + seq, team)) {
      const Json& settings = objectOf(team, "settings");
      if (loose::yes(settings, "on")) {
        s += go::Sprintf("  Team mode is on (%s). %s\n", str(settings, "preset"), str(team, "line"));
      } else {
        s += "  Team mode is off: Qov works with Opus alone. /team mode on turns it on.\n";
      }
    }
    if (Json answer; client.Get("/assistant/project-team/" + seq, answer)) {
      const Json& own = loose::member(answer, "team");
      // The team may sit under "team" or be the whole answer.
      const Json& team = own.is_object() ? own : answer;
      if (const std::string name = str(team, "name"); !name.empty()) {
        s += go::Sprintf("  %s's team: %s\n", projectName, name);
        for (const Json& m : loose::objects(team, "members")) {
          s += go::Sprintf("    %-16s %s\n", firstNonEmpty({str(m, "label"), str(m, "role")}),
                           firstNonEmpty({str(m, "model_label"), str(m, "model")}));
        }
      } else {
        s += go::Sprintf("  %s has no team of its own; the chat picks who works.\n", projectName);
      }
    }
  }
  // The project part is written first, so it still shows if the saved teams request fails.
  out->write(s);
  Json saved;
  if (Status st = client.Get("/assistant/saved-teams", saved); !st) return st;
  s.clear();
  if (auto teams = loose::objects(saved, "teams"); !teams.empty()) {
    s += "  Saved teams:\n";
    for (const Json& t : teams) s += go::Sprintf("    %-14s %s\n", str(t, "id"), str(t, "name"));
  } else {
    s += "  No saved teams. Make one in the app's Team builder, or ask: \"set up a team for this\".\n";
  }
  out->write(s);
  return {};
}

Status chatState::cmdTeamMode(const std::string& sub, const std::vector<std::string>& args) {
  if (projectSeq <= 0) return Error("pick a project first: /project use <name>");
  const std::string address = "/assistant/team/projects/" + std::to_string(projectSeq);
  // The second word, lowercased, is the setting's new value.
  const std::string value = args.size() > 1 ? py::lower(args[1]) : "";
  // Sends the new settings with PUT. The state it prints comes from the server's answer, not from
  // the body that was sent.
  auto change = [&](const Json& body) -> Status {
    Json answer;
    if (Status s = client.Put(address + "/settings", body, &answer); !s) return s;
    const Json& settings = objectOf(answer, "settings");
    if (loose::yes(settings, "on")) {
      out->printf("  Team mode is on for %s (%s).\n", projectName, str(settings, "preset"));
    } else {
      out->printf("  Team mode is off for %s: Qov works with Opus alone.\n", projectName);
    }
    return {};
  };

  if (sub == "mode") {
    if (value == "on") return change(Json{{"on", true}});
    if (value == "off") return change(Json{{"on", false}});
    return Error("/team mode on | off");
  }
  if (sub == "preset") {
    // Naming a preset also turns Team mode on.
    if (!value.empty()) return change(Json{{"on", true}, {"preset", value}});
    Json team;
    if (Status s = client.Get(address, team); !s) return s;
    std::string s;
    for (const Json& p : loose::objects(team, "presets")) {
      s += go::Sprintf("  %-9s %s%s\n", str(p, "id"), str(p, "label"),
                       loose::yes(p, "recommended") ? " (recommended)" : "");
      const Json& lines = loose::member(p, "lines");
      if (lines.is_array()) {
        for (const Json& l : lines) s += go::Sprintf("            %v\n", l);
      }
    }
    out->write(s);
    return {};
  }
  if (sub == "coder") {
    if (value.empty()) return Error("/team coder <deepseek | glm | qwen | kimi | minimax | sonnet | local>");
    Json answer;
    // The current lead and reviewer are read so they carry over into the custom preset, with opus
    // and lead as their defaults.
    if (Status s = client.Get(address, answer); !s) return s;
    const Json& team = objectOf(answer, "team");
    Json body = Json::object();
    body["on"] = true;
    body["preset"] = "custom";
    body["lead"] = firstNonEmpty({str(team, "lead"), "opus"});
    body["reviewer"] = firstNonEmpty({str(team, "reviewer"), "lead"});
    body["coder"] = value;
    return change(body);
  }
  // log
  Json answer;
  if (Status s = client.Get(address, answer); !s) return s;
  const std::vector<Json> runs = loose::objects(answer, "runs");
  if (runs.empty()) {
    out->write("  No Team runs yet in this project.\n");
    return {};
  }
  // The run is the second word as typed, or else the first run the server lists.
  const std::string run = args.size() > 1 ? args[1] : str(runs.front(), "team_run");
  Json got;
  if (Status s = client.Get(address + "/runs/" + api::PathEscape(run), got); !s) return s;
  const Json& team = objectOf(got, "team");
  std::string s = go::Sprintf("  Team run %s: %s\n", run, str(team, "line"));
  for (const Json& t : loose::objects(team, "tasks")) {
    s += go::Sprintf("    %s. %-48s %s\n", str(t, "n"), clip(str(t, "title"), 48), str(t, "state"));
  }
  for (const Json& r : loose::objects(got, "records")) {
    const Json& meta = objectOf(r, "meta");
    // Each record is labelled by its first non-empty meta field, falling back to its id, and
    // clipped to 90 characters.
    s += go::Sprintf("    %-9s %s\n", str(r, "kind"),
                     clip(firstNonEmpty({str(meta, "Title"), str(meta, "Gate"), str(meta, "Verdict"), str(meta, "Status"),
                                         str(r, "id")}),
                          90));
  }
  const Json& totals = objectOf(got, "totals");
  s += go::Sprintf("  Spent $%s on your keys, plus $%s of plan use.\n", str(totals, "usd"), str(totals, "plan_usd"));
  out->write(s);
  return {};
}

}  // namespace qov::cmd
