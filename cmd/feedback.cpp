// Feedback bodies and their answers (see feedback.h).
#include "cmd/feedback.h"

#include "cmd/chat.h"
#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/loose.h"
#include "internal/api/client.h"
#include "internal/server/bootstrap.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"
#include "lib/version.h"

namespace qov::cmd {

// Prefers the given subject after trimming; otherwise the subject comes from the text itself, cut
// at its first sentence stop and then capped at 80.
std::string feedbackSubject(std::string_view subject, std::string_view text) {
  std::string given = go::TrimSpace(subject);
  if (!given.empty()) return given;
  std::string s(text);
  // The cut happens only when the first '.', '!', '?' or newline lies past byte 10. "The build
  // stops. It..." gives "The build stops", while "Hi. The build..." keeps the whole text.
  const size_t end = s.find_first_of(".!?\n");
  if (end != std::string::npos && end > 10) s.resize(end);
  // The length cap uses py::len and py::slice, so it counts the way they count.
  if (py::len(s) > 80) s = py::slice(s, 0, 80);
  return s;
}

// Builds the JSON that is posted. The kind is checked before anything else, so a bad kind returns
// an error and no body.
Result<Json> feedbackBody(std::string_view subject, std::string_view text, std::string_view kind,
                          std::string_view severity) {
  std::string k = py::lower(go::TrimSpace(kind));
  if (k.empty()) k = "general";
  // Only bug, crash, feature and general pass. An empty kind has already become general, and case
  // and surrounding spaces are ignored, so " Bug " passes as bug.
  if (k != "bug" && k != "crash" && k != "feature" && k != "general") {
    return Error("the kind is one of: bug, feature, general");
  }
  const std::string description = go::TrimSpace(text);
  Json body = Json::object();
  // The subject is worked out from the trimmed description, so leading spaces never reach the
  // first-sentence rule.
  body["subject"] = feedbackSubject(subject, description);
  body["description"] = description;
  body["category"] = k;
  // device_info and app_version describe the build this command runs from.
  body["device_info"] = go::Sprintf("qov cli on %s %s", server::BuildOS(), server::BuildArch());
  body["app_version"] = std::string("cli ") + kVersion;
  // Severity is optional: blank or all-space input leaves the key out of the body. Otherwise it is
  // lowercased and each hyphen becomes an underscore, so "In-The-Way" is sent as "in_the_way".
  if (std::string sev = go::TrimSpace(severity); !sev.empty()) {
    sev = py::lower(sev);
    for (char& ch : sev) {
      if (ch == '-') ch = '_';
    }
    body["severity"] = sev;
  }
  return body;
}

// The poster is passed in, so the caller picks the route and transport. The answer's flags then
// choose one of three sentences.
Result<std::string> sendFeedback(const FeedbackPoster& post, std::string_view subject, std::string_view text,
                                 std::string_view kind, std::string_view severity) {
  auto body = feedbackBody(subject, text, kind, severity);
  // A body error, such as a bad kind, is returned as it is and nothing is posted.
  if (!body) return body.error();
  auto answer = post(*body);
  // A failed post is wrapped with friendlyErr's wording of the error.
  if (!answer) return go::Errorf("Qov did not keep it: %s", friendlyErr(answer.error()));
  // delivered is checked first, so an answer with both flags set reads as sent.
  if (loose::yes(*answer, "delivered")) return std::string("Sent to the Qov team. Thank you.");
  if (loose::yes(*answer, "delivery_configured")) {
    return std::string("Not sent yet; saved on this computer, Qov sends it again later.");
  }
  // Neither flag set means the feedback stays on this computer. The sentence points to the support
  // address from the header.
  return "Saved on this computer (this Qov has no feedback inbox). Write to " + std::string(kSupportEmail) +
         " if it matters.";
}


// ---- the `feedback` commands ------------------------------------------------------------------------------------

namespace feedback_cmd {

constexpr const char* kSubmitLong =
    "Send feedback to the Qov team, the same as the app's Send Feedback.\n"
    "\n"
    "Examples:\n"
    "  qov feedback submit \"The build stops after the design step\"\n"
    "  qov feedback submit -c bug --severity blocking -s \"Build stops\" -d \"It stops after the design step.\"\n"
    "\n"
    "In the chat: /feedback <what happened>.";

// The first 37 bytes and "..." for a text longer than 40 bytes.
std::string cutSubject(const std::string& s) {
  // Counts bytes, not characters: a 41-byte text gives 37 bytes plus "...", 40 in all, and a
  // 40-byte text is returned unchanged.
  if (s.size() <= 40) return s;
  std::string cut;
  cut.reserve(40);  // past the short-string buffer from the start
  cut.append(s, 0, 37);
  cut.append("...", 3);
  return cut;
}

Status submit(Command& c, const Args& args) {
  std::string text = c.GetString("description");
  // The -d flag wins. The positional words are used only when it is empty and are joined with
  // single spaces, so submit The build stops gives "The build stops".
  if (!args.empty() && text.empty()) {
    for (size_t i = 0; i < args.size(); ++i) text += (i ? " " : "") + args[i];
  }
  if (text.empty()) return Error("say what happened: qov feedback submit \"...\" (or -d)");
  // The poster sends the body to the server's feedback route through the api client.
  FeedbackPoster post = [](const Json& body) { return api::Post("feedback", body); };
  auto sentence = sendFeedback(post, c.GetString("subject"), text, c.GetString("category"), c.GetString("severity"));
  if (!sentence) return sentence.error();
  go::Printf("  %s\n", *sentence);
  return {};
}

Status list(Command& c, const Args&) {
  std::string path = "feedback";
  // A status filter is query-escaped before it is appended; without one, no filter is sent.
  if (std::string status = c.GetString("status"); !status.empty()) path += "?status=" + api::QueryEscape(status);
  auto answer = api::Get(path);
  if (!answer) return Error::wrap("failed to fetch: %w", answer.error());
  const std::vector<Json> items = loose::objects(*answer, "feedbacks");
  const Json& raw = loose::member(*answer, "feedbacks");
  // The raw member decides the empty case, so a missing, non-array or empty feedbacks prints one
  // line and succeeds.
  if (!raw.is_array() || raw.empty()) {
    go::Printf("\n  No feedback found.\n\n");
    return {};
  }
  go::TabWriter w;
  w.Write("  Status\tCategory\tSubject\tDate\n");
  w.Write("  ──────\t────────\t───────\t────\n");
  for (const Json& f : items) {
    // The subject is formatted with %v and cut to 40 bytes for its column; created_at is printed
    // with %v as the server sent it.
    w.Write(go::Sprintf("  %s\t%s\t%s\t%v\n", loose::text(f, "status"), loose::text(f, "category"),
                        cutSubject(go::Sprintf("%v", loose::member(f, "subject"))), loose::member(f, "created_at")));
  }
  go::Printf("\n%s\n", w.Flush());
  return {};
}

Status stats(Command&, const Args&) {
  auto answer = api::Get("feedback/stats");
  if (!answer) return Error::wrap("failed to fetch stats: %w", answer.error());
  go::Printf("\n  📊 Feedback Stats\n  ──────────────────────────────\n");
  const Json& by = loose::member(*answer, "by_status");
  if (by.is_object()) {
    // Each status name is left-aligned in 12 columns. If by_status is missing or not an object,
    // only the heading is printed.
    for (const auto& [status, count] : by.items()) go::Printf("  %-12s %v\n", status, count);
  }
  go::Printf("\n");
  return {};
}

}  // namespace feedback_cmd

void registerFeedback(Command& root) {
  Command& feedback = root.add({.use = "feedback", .short_help = "Submit and manage feedback"});
  // The category default is general. Severity has no default, so a submit without it sends no
  // severity key.
  feedback.add({.use = "submit [text]",
                .short_help = "Send feedback to the Qov team (bug, feature, general)",
                .long_help = feedback_cmd::kSubmitLong,
                .args = ArbitraryArgs,
                .flags = {flags::String("subject", "Feedback subject").Short("s"),
                          flags::String("description", "Detailed description").Short("d"),
                          flags::String("category", "Category: bug, feature, general", "general").Short("c"),
                          flags::String("severity", "For a bug: blocking, in_the_way or small")},
                .run = feedback_cmd::submit});
  feedback.add({.use = "list",
                .short_help = "List all feedback (admin)",
                .flags = {flags::String("status", "Filter by status: open, in_progress, resolved, closed")},
                .run = feedback_cmd::list});
  feedback.add({.use = "stats", .short_help = "Show feedback statistics", .run = feedback_cmd::stats});
}

}  // namespace qov::cmd
