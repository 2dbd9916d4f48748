// Server operations of the chat's routes taken one call at a time: turns, runs and their transcripts, the module
// router, the catalog, session control, approval cards and readiness. Answers are read loosely (field texts through
// cmd::str), so each operation gives the answer's JSON object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

// POST /assistant/turns with the body as given: a running turn ({status: "running", run_id, session_id}) or a card.
Result<Json> StartTurn(const Client& c, const Json& body);
// GET /assistant/runs?limit=<n>: {"runs": [...]}.
Result<Json> ListRuns(const Client& c, int64_t limit);
// GET /assistant/runs/<run id>?events=<n>: {"meta", "events"}.
Result<Json> GetRun(const Client& c, std::string_view runID, int64_t events);
// POST /assistant/route {"prompt"}: {"decision", "module", "confidence", "reason"}.
Result<Json> RouteTurn(const Client& c, std::string_view prompt);
// GET /assistant/catalog: any JSON value.
Result<Json> Catalog(const Client& c);
// POST /assistant/sessions/<session>/<verb> (stop, interrupt, resume, end), no body: {"status"}.
Result<Json> SessionAction(const Client& c, std::string_view sessionID, std::string_view verb);
// POST /assistant/sessions/<session>/permissions/<request> {"allow", "scope": "once"}; the answer is not read.
Status AnswerPermission(const Client& c, std::string_view sessionID, std::string_view requestID, bool allow);
// GET /assistant/approvals[?session=<id>]: {"approvals": [...]}.
Result<Json> ListApprovals(const Client& c, std::string_view sessionID);
// POST /assistant/approvals/<approval id> {"allow"}: {"status"}.
Result<Json> ResolveApproval(const Client& c, std::string_view approvalID, bool allow);
// GET of a readiness path (with its query) under /assistant/readiness: any JSON value.
Result<Json> Readiness(const Client& c, std::string_view pathAndQuery);
// POST /assistant/prereqs/<prereq id>/recheck, no body: {"status"}.
Result<Json> RecheckPrereq(const Client& c, std::string_view prereqID);

}  // namespace qov::api
