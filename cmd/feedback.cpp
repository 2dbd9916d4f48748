// Feedback bodies and their answers (see feedback.h).
#include "cmd/feedback.h"

#include "cmd/chat.h"
#include "cmd/loose.h"
#include "internal/server/bootstrap.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"
#include "lib/version.h"

namespace qov::cmd {

std::string feedbackSubject(std::string_view subject, std::string_view text) {
  std::string given = go::TrimSpace(subject);
  if (!given.empty()) return given;
  std::string s(text);
  const size_t end = s.find_first_of(".!?\n");
  if (end != std::string::npos && end > 10) s.resize(end);
  if (py::len(s) > 80) s = py::slice(s, 0, 80);
  return s;
}

Result<Json> feedbackBody(std::string_view subject, std::string_view text, std::string_view kind,
                          std::string_view severity) {
  std::string k = py::lower(go::TrimSpace(kind));
  if (k.empty()) k = "general";
  if (k != "bug" && k != "crash" && k != "feature" && k != "general") {
    return Error("the kind is one of: bug, feature, general");
  }
  const std::string description = go::TrimSpace(text);
  Json body = Json::object();
  body["subject"] = feedbackSubject(subject, description);
  body["description"] = description;
  body["category"] = k;
  body["device_info"] = go::Sprintf("qov cli on %s %s", server::BuildOS(), server::BuildArch());
  body["app_version"] = std::string("cli ") + kVersion;
  if (std::string sev = go::TrimSpace(severity); !sev.empty()) {
    sev = py::lower(sev);
    for (char& ch : sev) {
      if (ch == '-') ch = '_';
    }
    body["severity"] = sev;
  }
  return body;
}

Result<std::string> sendFeedback(const FeedbackPoster& post, std::string_view subject, std::string_view text,
                                 std::string_view kind, std::string_view severity) {
  auto body = feedbackBody(subject, text, kind, severity);
  if (!body) return body.error();
  auto answer = post(*body);
  if (!answer) return go::Errorf("Qov did not keep it: %s", friendlyErr(answer.error()));
  if (loose::yes(*answer, "delivered")) return std::string("Sent to the Qov team. Thank you.");
  if (loose::yes(*answer, "delivery_configured")) {
    return std::string("Not sent yet; saved on this computer, Qov sends it again later.");
  }
  return "Saved on this computer (this Qov has no feedback inbox). Write to " + std::string(kSupportEmail) +
         " if it matters.";
}

}  // namespace qov::cmd
