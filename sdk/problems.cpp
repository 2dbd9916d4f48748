/*
 * Builds the user-facing description of a failure from a short kind name. A fixed table maps each
 * kind to a title, a hint and an action name. `problem` looks a kind up, falling back to the
 * "unknown" row, and returns the five-field object that HTTPException carries as `problem`.
 * `kind_for_status` picks a kind from an HTTP status when a caller has none, and `problem_body`
 * and `not_ready_body` wrap a problem into a response body next to the framework's `detail` field.
 */
#include "sdk/problems.h"

#include <map>

namespace sdk {

namespace {

// Action is empty text for kinds that offer no follow-up step, such as "busy" or "wrong_login".
struct Row {
  const char* title;
  const char* hint;
  const char* action;
};

// The map is a function-local static, built once on first call with thread-safe initialisation and
// never changed afterwards. Lookups from any thread therefore read the same rows. The "unknown"
// row must stay, because `problem` dereferences its lookup without checking it.
const std::map<std::string, Row>& table() {
  static const std::map<std::string, Row> rows = {
      {"server_down", {"Qov is not answering right now.", "It may be starting or restarting. Wait a few seconds, then try again.", "retry"}},
      {"offline", {"This computer is not connected to the internet.", "Check your Wi-Fi or network, then try again.", "retry"}},
      {"cloud_off", {"This needs Qov Cloud.", "Qov Cloud is not connected on this computer yet. Everything else keeps working here.", ""}},
      {"timeout", {"This took too long and was stopped.", "Try again. If it keeps happening, ask for a smaller step.", "retry"}},
      {"ai_signed_out", {"Your AI plan is not connected.", "Sign in to your plan, then try again.", "signin"}},
      {"plan_limit", {"Your plan's limit is used up for now.", "Wait until it resets, or pick another model or your own key in Settings.", "settings"}},
      {"key_invalid", {"The key was not accepted.", "Check the key in Settings, API Keys, or paste a new one.", "settings"}},
      {"web_app_key", {"This window needs a fresh start.", "In the Qov app on a Mac, choose File, Open Qov in Browser. Or type qov web in a terminal.", ""}},
      {"model_busy", {"This AI model is busy right now.", "Its servers are full; this is not your plan's limit. Try again in a few minutes, or pick another model.", "retry"}},
      {"rate_limit", {"Too many requests at once.", "Wait a few seconds, then try again.", "retry"}},
      {"not_allowed", {"This is not allowed from here.", "Open the Qov app on this computer and do it there.", ""}},
      {"not_found", {"That is no longer there.", "It may have been moved or deleted. Refresh, then try again.", "retry"}},
      {"project_missing", {"This project's folder is not where it was.", "It was moved, renamed or deleted. Show Qov where it is now.", "locate"}},
      {"project_folder_missing", {"Qov cannot find this project's folder.", "It was moved, renamed or deleted, or its disk is not connected. Show Qov where it is now, or remove the project from Qov; removing never deletes files.", "locate"}},
      {"permission_denied", {"Qov is not allowed to use that folder.", "Allow it in System Settings, Privacy and Security, Files and Folders, or pick another folder.", "privacy"}},
      {"disk_full", {"There is no space left on this computer's disk.", "Free some space, for example by emptying the Trash, then try again.", "retry"}},
      {"port_busy", {"Another app is using the address Qov needs.", "Close the other app, or wait a moment while Qov picks another one, then try again.", "retry"}},
      {"ai_tool_missing", {"The AI helper Qov uses is not on this computer.", "Connect your plan again in Settings and Qov sets it up.", "settings"}},
      {"tool_failed", {"A step Qov tried did not work.", "Qov can try it another way.", "ask_qov"}},
      {"build_failed", {"The build did not finish.", "Qov can read what went wrong and fix it.", "ask_qov"}},
      {"engine_missing", {"The tools for games are not installed yet.", "Open Get Qov ready and add Games.", "get_ready"}},
      {"viewer_failed", {"The 3D view stopped working.", "Try again. If it keeps happening, ask Qov to fix it.", "retry"}},
      {"file_too_large", {"This file is too large.", "Pick a smaller file, or make this one smaller first.", ""}},
      {"unsupported_file", {"Qov cannot open this kind of file.", "Pick a picture, film, sound, 3D model or text file.", ""}},
      {"editor_off", {"The live scene editor is not running.", "Start it from the Scene editor, then try again.", "start_editor"}},
      {"busy", {"Qov is already working on this.", "Wait for it to finish, or stop it first.", ""}},
      {"conflict", {"This changed while you were working on it.", "Refresh, then try again.", "retry"}},
      {"invalid_input", {"Some of what was entered cannot be used.", "Check what you typed or picked, then try again.", ""}},
      {"not_ready_yet", {"This is not ready yet.", "It comes in a later version of Qov.", ""}},
      {"ai_blocked", {"The AI's safety check stopped this conversation.", "Nothing is lost. Your next message starts a fresh conversation in this chat; say what you need in new words.", ""}},
      {"ai_failed", {"The AI service had a problem.", "Try again in a moment. What was done so far is kept.", "retry"}},
      {"connection_dropped", {"The connection to the AI dropped.", "What was done so far is kept. Try again in a moment.", "retry"}},
      {"server_error", {"Something went wrong inside Qov.", "Try again. If it keeps happening, send feedback from the Help menu.", "retry"}},
      {"unexpected_answer", {"Qov sent an answer this screen could not read.", "Try again. Updating Qov may fix it.", "retry"}},
      {"wrong_login", {"That username or password isn't right.", "Check both and try again.", ""}},
      {"login_locked", {"Too many tries to sign in.", "Wait a few minutes, then try again.", ""}},
      {"account_taken", {"That username or email already has an account.", "Sign in with it, or pick another username.", ""}},
      {"weak_password", {"That password is too easy to guess.", "Use at least 8 characters with both letters and numbers.", ""}},
      {"unknown", {"Something went wrong.", "Try again.", "retry"}},
  };
  return rows;
}

}  // namespace

// The test is exact and case-sensitive: "not_found" is known, "Not_Found" is not. "unknown" is
// itself a known kind.
bool has_problem_kind(const std::string& kind) { return table().count(kind) > 0; }

qov::Json problem(const std::string& kind, const std::string& detail) {
  auto it = table().find(kind);
  // `k` records the kind actually used, so the result never names a kind the table lacks.
  std::string k = kind;
  if (it == table().end()) {
    // For example, problem("typo", "x") yields kind "unknown", title "Something went wrong.", hint
    // "Try again.", action "retry" and detail "x".
    k = "unknown";
    it = table().find(k);
  }
  // The detail text is passed through as given, empty included. Only the other four fields come
  // from the table.
  return qov::Json{{"kind", k},
                   {"title", it->second.title},
                   {"hint", it->second.hint},
                   {"action", it->second.action},
                   {"detail", detail}};
}

// Specific codes are matched first, and the default splits the rest. For example, 422 gives
// "invalid_input", 503 gives "server_down", 502 gives "server_error", and 401 or 200 give
// "unknown". Every kind returned here is in the table, so feeding it to `problem` never falls
// back.
std::string kind_for_status(int status) {
  switch (status) {
    case 400:
    case 422:
      return "invalid_input";
    case 403:
      return "not_allowed";
    case 404:
      return "not_found";
    case 409:
      return "conflict";
    case 413:
      return "file_too_large";
    case 429:
      return "rate_limit";
    case 501:
      return "not_ready_yet";
    case 503:
      return "server_down";
    case 504:
      return "timeout";
    default:
      return status >= 500 ? "server_error" : "unknown";
  }
}

qov::Json problem_body(const std::string& kind, const std::string& detail) {
  // The detail appears twice: at the top level for clients reading the framework's `detail`, and
  // inside the problem. For example, problem_body("conflict", "stale") gives {"detail": "stale",
  // "problem": {"kind": "conflict", ..., "detail": "stale"}}.
  return qov::Json{{"detail", detail}, {"problem", problem(kind, detail)}};
}

// The `needs` text becomes the detail, shown next to the "This is not ready yet." title.
qov::Json not_ready_body(const std::string& needs) { return problem_body("not_ready_yet", needs); }

}  // namespace sdk
