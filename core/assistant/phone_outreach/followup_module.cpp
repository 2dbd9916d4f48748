// The follow-up functions as `qov-server call` reaches them, and their routes under /assistant/sales/.
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "sdk/module.h"
#include "sdk/request_body.h"

namespace core::assistant::phone_outreach {

namespace {

using Ctx = const sdk::ModuleContext&;

}  // namespace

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
            if (!row.is_object()) sdk::raise_argument_type("row", "dict", row);
            if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
            const auto at = callback_at(ctx, row, lead);
            return at ? Json(at->isoformat()) : Json(nullptr);
          },
          arg("row"), arg("lead") = nullptr),
  };
}

std::vector<sdk::Route> followup_routes(const sdk::ModuleContext& ctx) {
  using internal::answered;
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/assistant/sales/mail_ready", "sales_mail_ready", "assistant", "read",
                         "Whether a follow-up e-mail can be sent at all with the mail sender in Settings",
                         [ctx](sdk::RequestContext&) {
                           return answered([&] { return Json{{"ready", mail_ready(ctx)}}; });
                         }));
  return r;
}

}  // namespace core::assistant::phone_outreach
