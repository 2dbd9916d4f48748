/*
 * Turns failures into Problem records that carry the sentences shown to users. An error answer
 * from the server becomes its own problem when the body holds one with a title; otherwise the HTTP
 * status picks a known kind from kRows. A transport failure is classed by its
 * http::TransportFailure kind or, failing that, by words in its message. Each Problem travels as
 * the payload of a qov::Error, whose message is built from the Problem's texts at that moment.
 * AsProblem takes the payload back out.
 */
#include "internal/api/problem.h"

#include <cstdlib>

#include "lib/ascii.h"
#include "lib/go/json.h"
#include "lib/go/text.h"
#include "lib/http.h"

namespace qov::api {
namespace {

// One row of the kind table. An empty action means the problem offers no action.
struct Row {
  const char* kind;
  const char* title;
  const char* hint;
  const char* action;
};

// The problem kinds the program knows, with the sentences people read. Kinds that only the server sends carry
// the same texts here so that a lookup by kind finds them.
constexpr Row kRows[] = {
      {"server_down", "Qov is not answering right now.", "It may be starting or restarting. Wait a few seconds, then try again.", "retry"},
      {"offline", "This computer is not connected to the internet.", "Check your Wi-Fi or network, then try again.", "retry"},
      {"cloud_off", "This needs Qov Cloud.", "Qov Cloud is not connected on this computer yet. Everything else keeps working here.", ""},
      {"timeout", "This took too long and was stopped.", "Try again. If it keeps happening, ask for a smaller step.", "retry"},
      {"ai_signed_out", "Your AI plan is not connected.", "Sign in to your plan, then try again.", "signin"},
      {"plan_limit", "Your plan's limit is used up for now.", "Wait until it resets, or pick another model or your own key in Settings.", "settings"},
      {"key_invalid", "The key was not accepted.", "Check the key in Settings, API Keys, or paste a new one.", "settings"},
      {"web_app_key", "This window needs a fresh start.", "In the Qov app on a Mac, choose File, Open Qov in Browser. Or type qov web in a terminal.", ""},
      {"model_busy", "This AI model is busy right now.", "Its servers are full; this is not your plan's limit. Try again in a few minutes, or pick another model.", "retry"},
      {"rate_limit", "Too many requests at once.", "Wait a few seconds, then try again.", "retry"},
      {"not_allowed", "This is not allowed from here.", "Open the Qov app on this computer and do it there.", ""},
      {"not_found", "That is no longer there.", "It may have been moved or deleted. Refresh, then try again.", "retry"},
      {"project_missing", "This project's folder is not where it was.", "It was moved, renamed or deleted. Show Qov where it is now.", "locate"},
      {"project_folder_missing", "Qov cannot find this project's folder.", "It was moved, renamed or deleted, or its disk is not connected. Show Qov where it is now, or remove the project from Qov; removing never deletes files.", "locate"},
      {"permission_denied", "Qov is not allowed to use that folder.", "Allow it in System Settings, Privacy and Security, Files and Folders, or pick another folder.", "privacy"},
      {"disk_full", "There is no space left on this computer's disk.", "Free some space, for example by emptying the Trash, then try again.", "retry"},
      {"port_busy", "Another app is using the address Qov needs.", "Close the other app, or wait a moment while Qov picks another one, then try again.", "retry"},
      {"ai_tool_missing", "The AI helper Qov uses is not on this computer.", "Connect your plan again in Settings and Qov sets it up.", "settings"},
      {"tool_failed", "A step Qov tried did not work.", "Qov can try it another way.", "ask_qov"},
      {"build_failed", "The build did not finish.", "Qov can read what went wrong and fix it.", "ask_qov"},
      {"engine_missing", "The tools for games are not installed yet.", "Open Get Qov ready and add Games.", "get_ready"},
      {"viewer_failed", "The 3D view stopped working.", "Try again. If it keeps happening, ask Qov to fix it.", "retry"},
      {"file_too_large", "This file is too large.", "Pick a smaller file, or make this one smaller first.", ""},
      {"unsupported_file", "Qov cannot open this kind of file.", "Pick a picture, film, sound, 3D model or text file.", ""},
      {"editor_off", "The live scene editor is not running.", "Start it from the Scene editor, then try again.", "start_editor"},
      {"busy", "Qov is already working on this.", "Wait for it to finish, or stop it first.", ""},
      {"conflict", "This changed while you were working on it.", "Refresh, then try again.", "retry"},
      {"invalid_input", "Some of what was entered cannot be used.", "Check what you typed or picked, then try again.", ""},
      {"not_ready_yet", "This is not ready yet.", "It comes in a later version of Qov.", ""},
      {"ai_blocked", "The AI's safety check stopped this conversation.", "Nothing is lost. Your next message starts a fresh conversation in this chat; say what you need in new words.", ""},
      {"ai_failed", "The AI service had a problem.", "Try again in a moment. What was done so far is kept.", "retry"},
      {"connection_dropped", "The connection to the AI dropped.", "What was done so far is kept. Try again in a moment.", "retry"},
      {"server_error", "Something went wrong inside Qov.", "Try again. If it keeps happening, send feedback from the Help menu.", "retry"},
      {"unexpected_answer", "Qov sent an answer this screen could not read.", "Try again. Updating Qov may fix it.", "retry"},
      {"wrong_login", "That username or password isn't right.", "Check both and try again.", ""},
      {"login_locked", "Too many tries to sign in.", "Wait a few minutes, then try again.", ""},
      {"account_taken", "That username or email already has an account.", "Sign in with it, or pick another username.", ""},
      {"weak_password", "That password is too easy to guess.", "Use at least 8 characters with both letters and numbers.", ""},
      {"unknown", "Something went wrong.", "Try again.", "retry"},
};

// A string member of the server's problem; false when present with another type (the object is then not taken).
bool text_member(const Json& obj, const char* key, std::string& out) {
  // A missing or null member leaves out untouched and still counts as success, so absent texts
  // stay empty.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The server's own problem in an error answer, when it has a title.
std::optional<Problem> problemOf(int status, std::string_view body) {
  // For example, status 409 with body {"problem":{"kind":"busy","title":"X"}} gives Kind "busy",
  // Title "X" and Status 409. Detail is then the whole trimmed body, because the problem carries
  // no detail.
  auto decoded = go::json::Unmarshal(body);
  if (!decoded.ok() || !decoded->is_object()) return std::nullopt;
  auto it = decoded->find("problem");
  if (it == decoded->end() || !it->is_object()) return std::nullopt;
  Problem p;
  if (!text_member(*it, "kind", p.Kind) || !text_member(*it, "title", p.Title) || !text_member(*it, "hint", p.Hint) ||
      !text_member(*it, "action", p.Action) || !text_member(*it, "detail", p.Detail)) {
    return std::nullopt;
  }
  // Without a title there is nothing to show, so ServerError falls back to the kind picked by
  // status.
  if (p.Title.empty()) return std::nullopt;
  p.Status = status;
  if (p.Detail.empty()) p.Detail = go::TrimSpace(body);
  return p;
}

}  // namespace

std::string Problem::Error() const {
  std::string text = Title;
  if (!Hint.empty()) text += "\n" + Hint;
  // Details are added only when QOV_DEBUG is exactly "1". Any other value, or no variable at all,
  // hides them.
  const char* debug = std::getenv("QOV_DEBUG");
  if (!Detail.empty() && debug != nullptr && std::string_view(debug) == "1") text += "\nDetails: " + Detail;
  return text;
}

// The message is fixed here from Error(), so QOV_DEBUG is read when the error is made, not when it
// is printed. The payload is a copy of the problem.
qov::Error Problem::AsError() const { return qov::Error(Error()).with_payload(Problem(*this)); }

// All five texts are always present, even when empty; Status is not written.
Json Problem::ToJSON() const {
  Json j = Json::object();
  j["kind"] = Kind;
  j["title"] = Title;
  j["hint"] = Hint;
  j["action"] = Action;
  j["detail"] = Detail;
  return j;
}

const std::map<std::string, Problem, std::less<>>& problemKinds() {
  // The table is built once, on the first call; every later call returns the same map. If a kind
  // appeared twice, emplace would keep its first row. Rows have an empty Detail and Status 0.
  static const auto* table = [] {
    auto* t = new std::map<std::string, Problem, std::less<>>();
    for (const Row& r : kRows) {
      Problem p;
      p.Kind = r.kind;
      p.Title = r.title;
      p.Hint = r.hint;
      p.Action = r.action;
      t->emplace(r.kind, std::move(p));
    }
    return t;
  }();
  return *table;
}

Problem LookupKind(std::string_view kind) {
  const auto& table = problemKinds();
  auto it = table.find(kind);
  // The table always holds "unknown", so this second find always succeeds and the dereference
  // below is valid.
  if (it == table.end()) it = table.find("unknown");
  return it->second;
}

// For example, 422 gives "invalid_input", 502 gives "server_error" (it falls through to the
// default, since 502 has no case) and 418 gives "unknown".
std::string statusKind(int status) {
  switch (status) {
    case 400:
    case 422: return "invalid_input";
    case 403: return "not_allowed";
    case 404: return "not_found";
    case 409: return "conflict";
    case 413: return "file_too_large";
    case 429: return "rate_limit";
    case 503: return "server_down";
    case 504: return "timeout";
    default: return status >= 500 ? "server_error" : "unknown";
  }
}

qov::Error ServerError(int status, std::string_view body) {
  if (auto own = problemOf(status, body)) return own->AsError();
  // The table's texts are kept, but the raw body becomes the detail, so with QOV_DEBUG=1 the user
  // still sees what the server said.
  Problem p = LookupKind(statusKind(status));
  p.Detail = go::TrimSpace(body);
  p.Status = status;
  return p.AsError();
}

qov::Error TransportError(const qov::Error& err) {
  // An error that already carries a Problem is returned unchanged, so classifying twice does not
  // replace the first result.
  if (AsProblem(err) != nullptr) return err;
  const std::string text = err.message();
  // The message is lowercased so that "EOF" and "Connection refused" match too. Words anywhere in
  // the message count.
  const std::string low = ascii::lower(text);
  const auto* failure = err.find<http::TransportFailure>();
  auto made = [&](std::string_view kind) {
    Problem p = LookupKind(kind);
    p.Detail = text;
    // Status 0 marks a problem that did not come from an HTTP answer.
    p.Status = 0;
    return p.AsError();
  };
  using http::FailureKind;
  // The checks run in order: timeout, then lost connection, then no network. For example, an error
  // with no TransportFailure whose message is "dial tcp: connection refused" becomes server_down,
  // with that message as its detail.
  if (failure != nullptr && failure->kind == FailureKind::timeout) return made("timeout");
  if ((failure != nullptr && (failure->kind == FailureKind::refused || failure->kind == FailureKind::reset ||
                              failure->kind == FailureKind::end_of_stream)) ||
      low.find("connection refused") != std::string::npos || low.find("connection reset") != std::string::npos ||
      low.find("eof") != std::string::npos) {
    return made("server_down");
  }
  if ((failure != nullptr &&
       (failure->kind == FailureKind::no_such_host || failure->kind == FailureKind::unreachable)) ||
      low.find("no such host") != std::string::npos || low.find("network is unreachable") != std::string::npos) {
    return made("offline");
  }
  // Any other transport failure is reported as server_down. An error that is not a transport
  // failure and matches none of the words above is returned unchanged.
  if (failure != nullptr) return made("server_down");
  return err;
}

// Used for problems found in this program rather than in an answer. An unknown kind gets the
// "unknown" texts, and the detail is shown only under QOV_DEBUG=1.
Problem LocalProblem(std::string_view kind, std::string detail) {
  Problem p = LookupKind(kind);
  p.Detail = std::move(detail);
  p.Status = 0;
  return p;
}

// Returns null when the error carries no Problem payload.
const Problem* AsProblem(const qov::Error& err) { return err.find<Problem>(); }

}  // namespace qov::api
