// The calls of the sales agents: the dial log's rows (calls.json), the variables of one call, placing a call, the
// results fetched from the voice service, the scheduled pass (dispatch and tick), and the call list and overview.
//
// A dial row is appended under `_LOCK` before the number is dialled; no lock is held while the voice service is
// asked. Writers re-read the record they change under the lock and set only their own fields on it, so a change made
// meanwhile by another thread (a do-not-contact mark, a follow-up decided by the user) stays. Moments come from the
// module clock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/phone_outreach.h"

namespace sdk {
struct FunctionDef;
}

namespace core::assistant::phone_outreach {

// ---- Call records -----------------------------------------------------------------------------------------------

// Under `_LOCK`: rewrites calls.json with the stored row of the same id replaced whole by `row`, order kept; a row
// whose id is not stored is not added. TypeError when `row` is no dict; KeyError when it or a stored row has no id.
void _put_call(const sdk::ModuleContext& ctx, const Json& row);
// The first dial-log row whose id is `call_id`, when it has a non-empty follow_up; KeyError carrying `call_id` when
// there is no such row or it has no follow-up.
Json _call(const sdk::ModuleContext& ctx, const std::string& call_id);

namespace internal {

// Under `_LOCK`: re-reads the dial log and lets `change` edit the first row whose id is `id`; writes the log back
// when `change` returns true. The row as it stands afterwards, or null when no row has that id (nothing written).
Json update_call(const sdk::ModuleContext& ctx, const std::string& id, const std::function<bool(Json&)>& change);
// The same for the lead whose id is `id` in leads.json.
Json update_lead(const sdk::ModuleContext& ctx, const std::string& id, const std::function<bool(Json&)>& change);

}  // namespace internal

// ---- Call variables ---------------------------------------------------------------------------------------------

// The eight dynamic variables of one call (the keys of SAFE_VARS, every value a text) for `agent`, `lead` (or null)
// and `route`. TypeError for arguments of another kind.
Json call_vars(const sdk::ModuleContext& ctx, const Json& agent, const Json& lead, const Json& route);

// ---- Placing a call ---------------------------------------------------------------------------------------------

// Places one call: {ok, why, call?}. The gates' refusal writes nothing (but a looked-up line type); otherwise the
// dial row is logged "dialing" before the voice service is asked, then "started" or "failed" with its error.
// KeyError when there is no such agent.
Json place(const sdk::ModuleContext& ctx, const std::string& agent_id, const Json& lead_id, const std::string& route,
           const Json& to);

// ---- Call results -----------------------------------------------------------------------------------------------

// The emotion tag of a transcript turn ("[laughs] "), lower-case words only.
const std::string& EMOTION_TAG();
// The value collected for `k` in `dc`: a mapping's `value`, else the entry itself; null when there is none.
Json _value(const Json& dc, const std::string& k);
// An address as speech recognition wrote it ("q-x-7 at example dot com") in written form.
std::string spoken_email(const std::string& s);
// Fetches the results of the last `limit` unfinished calls (0: all) and applies them: {updated}.
Json sync_results(const sdk::ModuleContext& ctx, int64_t limit);

// ---- Dispatch and the scheduled pass ----------------------------------------------------------------------------

// Calls this agent's due callbacks and the people who asked to be called, inside the gates: the `place` results.
Json dispatch(const sdk::ModuleContext& ctx, const Json& agent);
// One scheduled pass: for every agent on the voice service, its new site requests taken and its calls dispatched;
// then the results of unfinished calls fetched. {taken, placed, finished}. Runs in the caller's thread (the calls
// watcher's worker) and takes the store lock only inside each store write.
Json tick(const sdk::ModuleContext& ctx);

// ---- Call list and overview -------------------------------------------------------------------------------------

// The dial log newest first (of one agent when `agent` is a non-empty text), at most `limit` rows.
Json calls(const sdk::ModuleContext& ctx, const Json& agent, int64_t limit);
// What the sales screen shows at once; holds no key and only masked numbers.
Json overview(const sdk::ModuleContext& ctx);

// The functions above as `qov-server call` reaches them, and their routes under /assistant/sales/.
std::vector<sdk::FunctionDef> call_functions();
std::vector<sdk::Route> call_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::phone_outreach
