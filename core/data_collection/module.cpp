// Routes of the consent to data collection:
//   GET    /data-collection/consent?lang=en|tr   the choice and the terms in that language
//   POST   /data-collection/consent             {opted_in: true} agrees to the current terms; false revokes
//   DELETE /data-collection/consent             revokes and deletes everything collected
//   GET    /data-collection/my-data/export      everything collected
#include "core/auth/session_arg.h"
#include "core/data_collection/data_collection.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::data_collection {

namespace {

// Each handler captures a copy of ctx, so it can still reach the database after this function
// returns, and calls the same functions the module exports.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/data-collection/consent", "get_consent", "data-collection", "read",
                           "The consent and its terms",
                           [ctx](sdk::RequestContext& c) {
                             // A missing lang means "en". An unknown code still answers 200,
                             // because get_consent falls back to English and reports "en".
                             return sdk::Answer(200, get_consent(ctx, c.query_param("lang", "en")));
                           })
                    .with_params({sdk::RouteParam("lang", "query", "string", false, "en or tr")}));
  out.push_back(sdk::Route("POST", "/data-collection/consent", "give_consent", "data-collection", "write",
                           "Agree to the terms",
                           [ctx](sdk::RequestContext& c) {
                             // A missing body, a body that is not an object or a body without the
                             // key all yield a null Json. That value fails the boolean check below
                             // and produces a 422.
                             const qov::Json& v =
                                 c.body.is_object() && c.body.contains("opted_in") ? c.body["opted_in"] : qov::Json();
                             if (!v.is_boolean()) throw sdk::HTTPException(422, "`opted_in` must be true or false.");
                             // With false, the answer takes revoke_consent's shape, {"opted_in":
                             // false, "deleted": n}, rather than get_consent's.
                             return sdk::Answer(200, v.get<bool>() ? give_consent(ctx) : revoke_consent(ctx));
                           })
                    .with_body(qov::Json{{"type", "object"},
                                         {"properties", {{"opted_in", {{"type", "boolean"}}}}},
                                         {"required", qov::Json::array({"opted_in"})}}));
  // Has the same effect as POST with opted_in false, but needs no body.
  out.push_back(sdk::Route("DELETE", "/data-collection/consent", "revoke_consent", "data-collection", "destructive",
                           "Revoke the consent and delete what was collected",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, revoke_consent(ctx)); }));
  out.push_back(sdk::Route("GET", "/data-collection/my-data/export", "export_my_data", "data-collection", "read",
                           "Everything collected",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, export_my_data(ctx)); }));
  return out;
}

}  // namespace

// Exports the same functions under argument names, with get_consent's lang defaulting to "en". The
// routes factory is passed so the server can build the HTTP routes from its context.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.data_collection",
          {
              def("_is_owner_user", &_is_owner_user, arg("user_id"), arg("db")),
              def("consent_version", &consent_version),
              def("consent_text", &consent_text, arg("lang")),
              def("get_consent", &get_consent, arg("lang") = "en"),
              def("give_consent", &give_consent),
              def("revoke_consent", &revoke_consent),
              def("record_event", &record_event, arg("kind"), arg("data")),
              def("export_my_data", &export_my_data),
          },
          routes,
          {}};
}

}  // namespace core::data_collection
