// Error answers of the host. Every answer of status 400 or more carries {"detail": ..., "problem": {kind, title,
// hint, action, detail}}, the kinds and texts being those the command line knows (its problem table), so that the
// user reads the same sentences whichever side made the problem.
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {

// The row of `kind` as {kind, title, hint, action, detail} with `detail` filled in; a kind that the table lacks
// takes the row "unknown" (keeping the kind asked for out of the answer).
qov::Json problem(const std::string& kind, const std::string& detail = {});
// True when the table has a row for `kind`.
bool has_problem_kind(const std::string& kind);
// The kind for an error status without a problem of its own: 400/422 invalid_input, 403 not_allowed, 404
// not_found, 409 conflict, 413 file_too_large, 429 rate_limit, 501 not_ready_yet, 503 server_down, 504 timeout,
// other 5xx server_error, other 4xx unknown.
std::string kind_for_status(int status);

// A complete error body: {"detail": detail, "problem": problem(kind, detail)}.
qov::Json problem_body(const std::string& kind, const std::string& detail);

// The body of a route whose work needs something this host does not have: 501 with kind not_ready_yet and
// `needs`, a sentence naming what it needs, as the detail.
qov::Json not_ready_body(const std::string& needs);

}  // namespace sdk
