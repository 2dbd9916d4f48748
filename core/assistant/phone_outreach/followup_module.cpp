// The follow-up functions as `qov-server call` reaches them, and their routes under /assistant/sales/.
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

namespace {

using Ctx = const sdk::ModuleContext&;

}  // namespace

// The table behind `qov-server call`. keep and write_email are wrapped in lambdas that state their
// defaults. An omitted known is "", so keep then rejects any sentence with a claim word. An
// omitted lead is null.
std::vector<sdk::FunctionDef> followup_functions() {
  using sdk::arg;
  using sdk::def;
  return {
      // Mail sending
      def("RESEND_API", [] { return RESEND_API(); }),
      def("SENDGRID_API", [] { return SENDGRID_API(); }),
      def("mail_ready", &mail_ready),
      def("_html_of", [](const std::string& body) { return _html_of(body); }, arg("body")),
      def("send_email", &send_email, arg("to"), arg("subject"), arg("body"), arg("a")),
      // Follow-up e-mail
      def("keep", [](const std::string& sentence, const std::string& known) { return keep(sentence, known); },
          arg("sentence"), arg("known") = ""),
      def("write_email", [](const Json& a, const Json& row, const Json& lead) { return write_email(a, row, lead); },
          arg("a"), arg("row"), arg("lead") = nullptr),
      // Callback times
      def("callback_at",
          [](Ctx ctx, const Json& row, const Json& lead) {
            // The argument kinds are checked here before callback_at runs, as write_email checks
            // its own.
            if (!row.is_object()) sdk::raise_argument_type("row", "dict", row);
            if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
            const auto at = callback_at(ctx, row, lead);
            // The time goes out as ISO 8601 text, and "none can be told" as null.
            return at ? Json(at->isoformat()) : Json(nullptr);
          },
          arg("row"), arg("lead") = nullptr),
      // Answers on a follow-up
      def("decide", &decide, arg("call_id"), arg("approve"), arg("email") = nullptr),
      def("set_callback", &set_callback, arg("call_id"), arg("at_iso")),
      def("send_followup", &send_followup, arg("call_id"), arg("subject") = nullptr, arg("body") = nullptr,
          arg("to") = nullptr),
  };
}

// Four routes. Each handler reads its body or query first, then runs its function inside answered.
std::vector<sdk::Route> followup_routes(const sdk::ModuleContext& ctx) {
  using internal::answered;
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/assistant/sales/mail_ready", "sales_mail_ready", "assistant", "read",
                         "Whether a follow-up e-mail can be sent at all with the mail sender in Settings",
                         [ctx](sdk::RequestContext&) {
                           // The boolean is wrapped as {"ready": …} so the answer is a JSON
                           // object.
                           return answered([&] { return Json{{"ready", mail_ready(ctx)}}; });
                         }));
  // Builds string-typed schema properties. Only send_followup's body uses it.
  const auto text_props = [](std::initializer_list<const char*> names) {
    Json props = Json::object();
    for (const char* n : names) props[n] = Json{{"type", "string"}};
    return props;
  };
  r.push_back(sdk::Route("POST", "/assistant/sales/decide", "sales_decide", "assistant", "write",
                         "The user's yes or no on a call's follow-up: yes drafts the e-mail or sets the callback time "
                         "in the person's zone; nothing is sent",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           const std::string call_id = sdk::text_field(body, "call_id");
                           // approve is passed on as raw JSON, so decide applies its own type
                           // check. A missing approve becomes false, which reads as a no.
                           const Json approve = body.value("approve", Json(false));
                           const Json email = body.value("email", Json(nullptr));
                           return answered([&] { return decide(ctx, call_id, approve, email); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"call_id", "approve"})},
                                  {"properties", Json{{"call_id", {{"type", "string"}}},
                                                      {"approve", {{"type", "boolean"}}},
                                                      {"email", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("POST", "/assistant/sales/set_callback", "sales_set_callback", "assistant", "write",
                         "Move a callback (a time with its UTC offset, or \"now\") or cancel it (null)",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           const std::string call_id = sdk::text_field(body, "call_id");
                           // This key is checked with contains because null means cancel: a
                           // default from value() could not tell a missing at_iso from a null one.
                           if (!body.contains("at_iso")) {
                             sdk::refuse(422, "invalid_input", "The field 'at_iso' is required (null cancels).");
                           }
                           const Json at = body["at_iso"];
                           return answered([&] { return set_callback(ctx, call_id, at); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"call_id", "at_iso"})},
                                  {"properties", Json{{"call_id", {{"type", "string"}}},
                                                      {"at_iso", {{"type", {"string", "null"}}}}}}}));
  // The only route here that reaches a person. It sends with what the user checked, not with a
  // fresh draft.
  r.push_back(sdk::Route("POST", "/assistant/sales/send_followup", "sales_send_followup", "assistant", "outward",
                         "Send a follow-up e-mail from the user's own mail sender, with the subject, body and address "
                         "the user checked",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           const std::string call_id = sdk::text_field(body, "call_id");
                           // Each field the body leaves out is passed to send_followup as null.
                           const Json subject = body.value("subject", Json(nullptr));
                           const Json text = body.value("body", Json(nullptr));
                           const Json to = body.value("to", Json(nullptr));
                           return answered([&] { return send_followup(ctx, call_id, subject, text, to); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"call_id"})},
                                  {"properties", text_props({"call_id", "subject", "body", "to"})}}));
  return r;
}

}  // namespace core::assistant::phone_outreach
