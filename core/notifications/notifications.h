// core.notifications — how the user wants to hear from Qov: a level ("all", "important", "errors" or "silent"),
// sound on or off, and remote push to a phone through an ntfy topic. The settings are kept in the server's
// database (table notification_settings); each one not set yet reads as its default: level "all", sound on, remote
// push off, no topic.
//
// A test notification is kept with the app's own notifications (core.notification_service) and, when remote push
// is on, published to the topic through ntfy's HTTP API at the setting ntfy_base_url (https://ntfy.sh when unset).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::notifications {

using qov::Json;

// The levels, from the most told to nothing.
const std::vector<std::string>& LEVELS();

// ntfy did not take a push: it could not be reached or answered with an error status.
struct PushFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// {"level", "sound_enabled", "remote_enabled", "ntfy_topic"}.
Json get_settings(const sdk::ModuleContext& ctx);
// Changes the settings that `fields` names and returns them all. py::ValueError, changing nothing, for another
// key, a level not in LEVELS(), a non-boolean switch, or a topic that is not 1 to 64 of A-Z, a-z, 0-9, "_" and "-"
// (it becomes part of an address); remote push cannot be on without a topic.
Json update_settings(const sdk::ModuleContext& ctx, const Json& fields);
// Keeps a notification of `title` and `body` and pushes it when remote push is on: {"stored": its id, "pushed":
// whether it went to ntfy, "topic": the topic or null}. PushFailed when the push was due and ntfy did not take it
// (the notification is kept all the same).
Json send_test(const sdk::ModuleContext& ctx, const std::string& title, const std::string& body);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::notifications
