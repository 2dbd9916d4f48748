// Shared pieces of the agent runtime's components.
//
// Each component is thread-safe (one mutex per component, never held while the event bus calls its handlers).
// A component that stores state takes the server's database (`SessionFactory`, may be null): with one it writes
// through to its own tables and `load_from_db()` fills its memory from them at start; without one it keeps its
// state in memory only and `load_from_db()` loads nothing. Every component is built the same way: the event bus
// first, then the database (`Component(EventBus* bus, SessionFactory session_factory)`), either of them null when
// the component goes without; sdk::runtime::Store holds what the stored ones share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
}

namespace sdk::runtime {

using qov::Json;
using SessionFactory = std::shared_ptr<sdk::Database>;

// Local time as ISO 8601 with seconds ("2026-12-16T05:01:02").
std::string now_iso();

// A JSON value as stored in a TEXT column, and back (text that is not JSON comes back as a string).
std::string to_text(const Json& value);
Json from_text(const Json& column);

}  // namespace sdk::runtime
