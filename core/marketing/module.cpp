// Routes:
//   POST /marketing/social/generate   {project_id, project_name, type, description, features} -> {posts, model}
//   /campaigns/...                     501 not_ready_yet: push and e-mail campaigns are an outside service
//   /analytics-dashboard/{p}/...       501 not_ready_yet: the analytics of published apps are an outside service
#include "core/marketing/marketing.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::marketing {

namespace {

using qov::Json;

// The detail the campaign routes send with their 501 answer.
constexpr const char* kCampaignsNeed =
    "Campaigns need a push and e-mail campaign service (app push keys and a mail provider) that this Qov server "
    "does not have.";
constexpr const char* kAnalyticsNeed =
    "App analytics need the app analytics service that collects your published apps' events, subscriptions and "
    "revenue; this Qov server does not collect them.";

// Builds one working POST route plus four not-ready routes: GET and POST for campaigns, and GET
// and POST for the analytics dashboard.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(
      sdk::Route("POST", "/marketing/social/generate", "generate_social_posts", "marketing", "spend",
                 "Social-media posts written by the configured model",
                 [ctx](sdk::RequestContext& c) {
                   const Json& b = c.body;
                   // A body that is not a JSON object is refused with 422 before any field is
                   // read.
                   if (!b.is_object()) throw sdk::HTTPException(422, "The request is a JSON object.");
                   // Reads a text field: absent or null gives "", and any other non-string value
                   // is refused with 422 naming the field.
                   auto text = [&](const char* k) {
                     if (!b.contains(k) || b[k].is_null()) return std::string();
                     if (!b[k].is_string()) throw sdk::HTTPException(422, std::string("`") + k + "` must be text.");
                     return b[k].get<std::string>();
                   };
                   // A missing project_id counts as 0, which generate_social_posts accepts only
                   // with a name that is not blank. An explicit null or a fractional number fails
                   // the integer test and gets 422.
                   const Json& id = b.contains("project_id") ? b["project_id"] : Json(0);
                   if (!id.is_number_integer()) throw sdk::HTTPException(422, "`project_id` must be a whole number.");
                   try {
                     return sdk::Answer(200, generate_social_posts(ctx, id.get<int64_t>(), text("project_name"),
                                                                   text("type"), text("description"),
                                                                   b.contains("features") ? b["features"] : Json()));
                   } catch (const py::ValueError& e) {
                     // Handled ahead of the py::Exception clause, so a missing project or key is a
                     // 400 while provider failures become 502.
                     throw sdk::HTTPException(400, std::string(e.what()));
                   } catch (const py::Exception& e) {
                     // The provider did not answer, refused, or answered without posts (its texts carry no key).
                     throw sdk::HTTPException(502, std::string("The model did not write the posts: ") + e.what());
                   }
                 })
          .with_body(Json{{"type", "object"},
                          {"properties",
                           {{"project_id", {{"type", "integer"}}},
                            {"project_name", {{"type", "string"}}},
                            {"type", {{"type", "string"}}},
                            {"description", {{"type", "string"}}},
                            {"features", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}}));
  for (const char* method : {"GET", "POST"}) {
    const std::string m = method;
    // The lower-case method prefixes the route names, e.g. "get_campaigns" or
    // "post_analytics_dashboard".
    const std::string lower = m == "GET" ? "get" : "post";
    // {rest:path} catches every sub-path. GET routes are marked "read", while POST is "outward"
    // for campaigns and "write" for analytics.
    out.push_back(sdk::not_ready_route(m, "/campaigns/{rest:path}", lower + "_campaigns", "campaigns",
                                       m == "GET" ? "read" : "outward", "Push and e-mail campaigns", kCampaignsNeed));
    out.push_back(sdk::not_ready_route(m, "/analytics-dashboard/{project_id}/{rest:path}",
                                       lower + "_analytics_dashboard", "analytics", m == "GET" ? "read" : "write",
                                       "The analytics of a published app", kAnalyticsNeed));
  }
  return out;
}

}  // namespace

// Defaults of "launch", "" and null for type, description and features let a caller give only the
// project's id and name.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.marketing",
          {
              def("generate_social_posts", &generate_social_posts, arg("project_id"), arg("project_name"),
                  arg("type") = "launch", arg("description") = "", arg("features") = nullptr),
              def("_posts_from_reply", &_posts_from_reply, arg("reply")),
          },
          routes,
          {}};
}

}  // namespace core::marketing
