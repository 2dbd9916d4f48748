// core.assistant.design_library.feed — the library's published feed on this machine: its settings and its check.
//
// The settings live in `feed.json` in the library's local folder, a record the owner edits; a missing or unreadable
// file gives the defaults. `allow_user_updates` (off by default) lets this machine write new library items itself
// rather than only receive them from the feed.
//
// The feed is one JSON document at the address in the server's environment setting QOV_DESIGN_FEED_URL (https, or
// http to a loopback address), signed with Ed25519 by its publisher; QOV_DESIGN_FEED_KEY holds the publisher's
// public key, its 32 raw bytes in base64. The document is {"payload": text, "signature": base64 of the 64-byte
// signature of the payload text's bytes}; the payload text is the JSON record {"version": text, "items": [item]}.
// Nothing of a feed is read, let alone stored, before its signature is verified. A check adds the feed's items that
// the library does not hold yet and that pass the library's quick shape check, as `items/<id>.json` like every
// other item (with `added` set to the day of the check), and remembers when it checked and which version it saw in
// `feed_state.json`.
#pragma once

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::design_library::feed {

using qov::Json;

// The feed settings: the members of feed.json, with `allow_user_updates` always present as true or false (false
// unless the file sets it to true).
Json settings(const sdk::ModuleContext& ctx);

// Checks the feed and brings its new items into the library: {"added": [{id, name, kind}], "checked_at": local ISO
// time, "library_version": the version of the last feed taken in (none before the first), "message": a sentence on
// the outcome}. Without `force`, a check within a day of the last one answers from the last one without fetching.
// Nothing set up, an unreadable feed or a signature that does not verify is reported in the message with nothing
// added, never raised.
Json check(const sdk::ModuleContext& ctx, bool force);

sdk::Module module();

}  // namespace core::assistant::design_library::feed
