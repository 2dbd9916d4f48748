// The watchers' one route: a one-off test of mailbox settings before the user saves them.
#include "core/assistant/watchers/watchers.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::watchers {

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  return {
      sdk::Route("POST", "/assistant/watchers/imap-test", "imap_test", "assistant", "read",
                 "Connects to a mailbox with the given settings and counts INBOX's messages",
                 [](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   Json cfg = Json::object();
                   // host, user and password must be texts; the schema below also lists them as
                   // required.
                   for (const char* key : {"host", "user", "password"}) cfg[key] = sdk::text_field(body, key);
                   // The port defaults to 993 when it is absent or null.
                   cfg["port"] = body.contains("port") && !body["port"].is_null() ? sdk::integer_field(body, "port") : 993;
                   // Checked after the default is applied, so only a given port can fall outside
                   // 1-65535.
                   if (cfg["port"].get<int64_t>() < 1 || cfg["port"].get<int64_t>() > 65535) {
                     sdk::refuse(422, "invalid_input", "The field 'port' must be a port number (1-65535).");
                   }
                   // ssl defaults to true, and any non-boolean value is refused rather than read
                   // for its truth.
                   const Json ssl = body.value("ssl", Json(true));
                   if (!ssl.is_boolean()) sdk::refuse(422, "invalid_input", "The field 'ssl' must be true or false.");
                   cfg["ssl"] = ssl;
                   // An empty host passes text_field, so it is refused here, after the other
                   // fields.
                   if (cfg["host"].get<std::string>().empty()) {
                     sdk::refuse(422, "invalid_input", "The field 'host' must name the mail server.");
                   }
                   // Always answers 200 once the input is valid; whether the mailbox could be
                   // reached is up to imap_test's record.
                   return sdk::Answer(200, imap_test(cfg));
                 })
          .with_body(Json{{"type", "object"},
                          {"properties",
                           {{"host", {{"type", "string"}}},
                            {"port", {{"type", "integer"}}},
                            {"user", {{"type", "string"}}},
                            {"password", {{"type", "string"}}},
                            {"ssl", {{"type", "boolean"}}}}},
                          {"required", {"host", "user", "password"}}}),
  };
}

}  // namespace core::assistant::watchers
