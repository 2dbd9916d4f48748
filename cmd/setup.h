// Getting this computer ready for Qov's work: `qov ready` (the big packages, downloaded in the background by the
// local server), `qov setup` (the machine checks, then the tools the server checks and installs), the chat's
// one-time get-ready offer and its first-run notice of missing checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/client.h"
#include "lib/clock.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

class Command;

void addReadyCommand(Command& root);  // `ready`
void addSetupCommand(Command& root);  // `setup`
// The run steps of the two commands.
Status runReady(Command& c, const std::vector<std::string>& args);
Status runSetup(Command& c, const std::vector<std::string>& names);

// ---- get ready ---------------------------------------------------------------------------------------------------

// A client of the configured server with a 120 s time-out (a configuration error is ignored).
api::Client readyClient();
// The body of `qov ready` and the chat's /ready: args[0] is status (or nothing), start, pause or resume.
Status readyRun(const api::Client& c, std::ostream& out, const std::vector<std::string>& args, bool force);
// GET /assistant/get-ready, for the given package ids when there are any.
Result<Json> readyPlan(const api::Client& c, const std::optional<std::vector<std::string>>& ids);
// "about 512 MB", "about 1.5 GB".
std::string sizeText(int64_t mb);
void printReadyRows(std::ostream& out, const Json& plan);
Status printReadyStatus(const api::Client& c, std::ostream& out);
// Starts the downloads of these packages. A start that the server refuses is an error (exit status 1) after the
// reason and a smaller command that would fit have been printed.
Status readyStart(const api::Client& c, std::ostream& out, const std::vector<std::string>& ids, bool force);
// Opens an address with the system's opener, or the fallback address when that fails.
void openURL(const std::string& url, const std::string& fallback);

// The chat's one-time offer, on a terminal only, once per runtime home.
void offerGetReady();
// The offer's steps after the terminal check, reading answers from `in`.
void offerGetReadyOn(const api::Client& c, std::istream& in, std::ostream& out);

// ---- machine checks ----------------------------------------------------------------------------------------------

// The first-run notice of the chat: the missing checks, once per runtime home (marker `.setup_done`).
void checkFirstRunPermissions(std::ostream& out);
void checkFirstRunPermissions();
// The pre-run's one line on standard error when checks need attention.
void preRunPermissionNotice();

// Faint text on a terminal, the text itself otherwise.
std::string dim(std::string_view text);

// ---- the server's tool check -------------------------------------------------------------------------------------

// GET /assistant/components-check (for the given goals) and print the tools table; the check's answer.
Result<Json> setupComponents(const api::Client& c, std::ostream& out, const std::vector<std::string>& goals = {});
// Installs the named tools, or every required one that is missing or broken, waiting up to `installWait` for each;
// how many still need the user.
Result<int> setupFix(const api::Client& c, std::ostream& out, const std::vector<std::string>& ids,
                     const std::vector<std::string>& goals = {},
                     std::chrono::milliseconds installWait = std::chrono::minutes(45));
// Waits for a tool's install job to end: its final state and detail ("timed out" when the time-out passes on
// `clock`).
std::pair<std::string, std::string> waitComponent(const api::Client& c, const std::string& id,
                                                  std::chrono::milliseconds timeout,
                                                  const Clock& clock = steadyClock());
// The pause between polls of waitComponent (3 s; tests shorten it).
extern std::chrono::milliseconds componentPollInterval;

}  // namespace qov::cmd
