// Deploy routes:
//   GET/POST/DELETE /config/deploy-credentials                 the user's credentials (status only, never values)
//   GET    /projects/{project_id}/deploy/status                which channels are configured
//   POST   /projects/{project_id}/deploy/{github,email,testflight}   a channel's project settings
//   DELETE /projects/{project_id}/deploy/{channel}             forgets them (github, email, testflight)
//   POST   /projects/{project_id}/deploy/trigger               {"channel"}: runs it
//   GET/POST /projects/{project_id}/deploy/vercel              Vercel's recent deploys; a deploy now
//   POST/DELETE /projects/{project_id}/deploy/vercel/domain    {"domain"}: the custom domain
#include "core/db/models/models.h"
#include "core/deploy/deploy.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::deploy {

namespace {

// Every listed property is typed string, and required is added only when given: ({"domain"},
// {"domain"}) yields properties.domain of type string and required ["domain"].
Json object_schema(std::initializer_list<const char*> keys, std::initializer_list<const char*> required = {}) {
  Json props = Json::object();
  for (const char* k : keys) props[k] = {{"type", "string"}};
  Json out = {{"type", "object"}, {"properties", props}};
  if (required.size() > 0) out["required"] = Json(required);
  return out;
}

// Runs a deploy function, turning its refusals into answers.
template <class F>
sdk::Answer run(F&& f) {
  // Every handler's deploy call goes through here, so a NotReady thrown inside, such as
  // deploy_testflight's when reached through trigger, comes to answering_outside, where it becomes
  // the route's 501 not_ready_yet answer.
  return sdk::answering_outside<NotReady>(f);
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::Route;
  using sdk::RequestContext;
  // One path parameter list shared by every project route; the DELETE channel route adds its own
  // channel parameter after it.
  const std::vector<sdk::RouteParam> pid{sdk::RouteParam("project_id", "path", "integer", true, "The project's number")};
  // id(c) is called inside each run lambda, so a project_id that path_id rejects fails within the
  // wrapper rather than before it.
  auto id = [](const RequestContext& c) { return core::db::models::path_id(c.path_params, "project_id"); };
  Json cred_props = Json::object();
  // The credential schema follows credential_names: email_smtp_port is an integer, every other
  // name a string, and nothing is required, so any subset may be sent.
  for (const std::string& n : credential_names()) {
    cred_props[n] = n == "email_smtp_port" ? Json{{"type", "integer"}} : Json{{"type", "string"}};
  }
  return {
      Route("GET", "/config/deploy-credentials", "get_deploy_credentials", "deploy", "read",
            "Which deploy credentials are stored",
            [ctx](RequestContext&) { return run([&] { return credentials_status(ctx); }); }),
      Route("POST", "/config/deploy-credentials", "set_deploy_credentials", "deploy", "write",
            "Add or replace deploy credentials",
            [ctx](RequestContext& c) {
              // The body is read before run is entered, so an object_body failure does not pass
              // through the wrapper.
              const Json& body = sdk::object_body(c);
              return run([&] { return set_credentials(ctx, body); });
            })
          .with_body({{"type", "object"}, {"properties", cred_props}}),
      Route("DELETE", "/config/deploy-credentials", "delete_deploy_credentials", "deploy", "destructive",
            "Remove every deploy credential",
            [ctx](RequestContext&) { return run([&] { return delete_credentials(ctx); }); }),
      Route("GET", "/projects/{project_id}/deploy/status", "get_deploy_status", "deploy", "read",
            "Which channels are configured for the project",
            [ctx, id](RequestContext& c) { return run([&] { return deploy_status(ctx, id(c)); }); })
          .with_params(pid),
      Route("POST", "/projects/{project_id}/deploy/github", "set_deploy_github", "deploy", "write",
            "The project's GitHub Pages repository and branch",
            [ctx, id](RequestContext& c) {
              const Json& b = sdk::object_body(c);
              return run([&] {
                // set_github raises py::ValueError for a repository not shaped owner/name; an
                // empty stored branch is later read by deploy_github as gh-pages.
                return set_github(ctx, id(c), sdk::text_field(b, "github_repo"), sdk::text_field(b, "github_branch"));
              });
            })
          .with_params(pid)
          .with_body(object_schema({"github_repo", "github_branch"}, {"github_repo"})),
      Route("POST", "/projects/{project_id}/deploy/email", "set_deploy_email", "deploy", "write",
            "The project's build-note recipients",
            [ctx, id](RequestContext& c) {
              const Json& b = sdk::object_body(c);
              // set_email raises py::ValueError when the text holds no recipient address.
              return run([&] { return set_email(ctx, id(c), sdk::text_field(b, "email_recipients")); });
            })
          .with_params(pid)
          .with_body(object_schema({"email_recipients"}, {"email_recipients"})),
      Route("POST", "/projects/{project_id}/deploy/testflight", "set_deploy_testflight", "deploy", "write",
            "The project's TestFlight bundle id, beta group and tester notes",
            [ctx, id](RequestContext& c) {
              const Json& b = sdk::object_body(c);
              return run([&] {
                // Missing optional fields reach set_testflight as whatever text_field gives, not
                // the module's defaults of "App Store Connect Users" and empty notes.
                return set_testflight(ctx, id(c), sdk::text_field(b, "testflight_bundle_id"),
                                      sdk::text_field(b, "testflight_beta_group"),
                                      sdk::text_field(b, "testflight_what_to_test"));
              });
            })
          .with_params(pid)
          .with_body(object_schema({"testflight_bundle_id", "testflight_beta_group", "testflight_what_to_test"},
                                   {"testflight_bundle_id"})),
      Route("POST", "/projects/{project_id}/deploy/trigger", "trigger_deploy", "deploy", "outward",
            "Deploy the project through a channel now",
            [ctx, id](RequestContext& c) {
              const Json& b = sdk::object_body(c);
              // The channel arrives in the body and trigger chooses among github, email,
              // testflight and vercel; any other name is a py::ValueError from trigger.
              return run([&] { return trigger(ctx, id(c), sdk::text_field(b, "channel")); });
            })
          .with_params(pid)
          .with_body(object_schema({"channel"}, {"channel"})),
      Route("GET", "/projects/{project_id}/deploy/vercel", "get_vercel_status", "deploy", "read",
            "Vercel: configured, custom domain and recent deploys",
            [ctx, id](RequestContext& c) { return run([&] { return vercel_status(ctx, id(c)); }); })
          .with_params(pid),
      Route("POST", "/projects/{project_id}/deploy/vercel", "deploy_vercel", "deploy", "outward",
            "Deploy the project's web files to Vercel",
            [ctx, id](RequestContext& c) { return run([&] { return vercel_deploy(ctx, id(c)); }); })
          .with_params(pid),
      Route("POST", "/projects/{project_id}/deploy/vercel/domain", "set_vercel_domain", "deploy", "outward",
            "Add a custom domain to the project's Vercel project",
            [ctx, id](RequestContext& c) {
              const Json& b = sdk::object_body(c);
              return run([&] { return vercel_set_domain(ctx, id(c), sdk::text_field(b, "domain")); });
            })
          .with_params(pid)
          .with_body(object_schema({"domain"}, {"domain"})),
      Route("DELETE", "/projects/{project_id}/deploy/vercel/domain", "remove_vercel_domain", "deploy", "destructive",
            "Remove a custom domain from the project's Vercel project",
            [ctx, id](RequestContext& c) {
              // The domain to remove travels in the body of the DELETE, with the same schema as
              // the POST.
              const Json& b = sdk::object_body(c);
              return run([&] { return vercel_remove_domain(ctx, id(c), sdk::text_field(b, "domain")); });
            })
          .with_params(pid)
          .with_body(object_schema({"domain"}, {"domain"})),
      Route("DELETE", "/projects/{project_id}/deploy/{channel}", "remove_deploy_channel", "deploy", "destructive",
            "Forget a channel's project settings (github, email, testflight)",
            [ctx, id](RequestContext& c) {
              // This route is listed after the more specific vercel routes; the channel comes from
              // the path, and remove_channel raises py::ValueError for vercel or any name other
              // than github, email and testflight.
              return run([&] { return remove_channel(ctx, id(c), c.path_param("channel")); });
            })
          .with_params({pid[0], sdk::RouteParam("channel", "path", "string", true, "github, email or testflight")}),
  };
}

}  // namespace core::deploy
