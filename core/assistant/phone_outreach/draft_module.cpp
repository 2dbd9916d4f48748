// The drafting functions as `qov-server call` reaches them, and their routes under /assistant/sales/.
#include <array>

#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/git/git.h"
#include "lib/py/num.h"
#include "sdk/function.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

// Each def binds a call name to a function or lambda and names its arguments, with defaults where
// given: project_agents may get neither path nor seq, and for_project's name and request default
// to the empty text. OWN is wrapped so that its filesystem path goes out as a string.
std::vector<sdk::FunctionDef> draft_functions() {
  using sdk::arg;
  using sdk::def;
  return {
      def("draft", &draft, arg("about")),
      def("_visible_text", [](const std::string& html) { return _visible_text(html); }, arg("html")),
      def("_title", [](const std::optional<std::string>& path) { return _title(path); }, arg("path")),
      def("project_brief", &project_brief, arg("path")),
      def("project_agents", &project_agents, arg("path") = nullptr, arg("seq") = nullptr),
      def("for_project", &for_project, arg("path"), arg("seq") = nullptr, arg("name") = "", arg("request") = ""),
      def("OWN", [](const sdk::ModuleContext& ctx) { return OWN(ctx).string(); }),
      def("fetch_site_text", &fetch_site_text, arg("url")),
      def("own_project", &own_project, arg("name"), arg("website") = "", arg("about") = "", arg("sells") = "",
          arg("audience") = "", arg("pitch") = ""),
      def("reread_site", &reread_site, arg("aid")),
  };
}

namespace {

// The project folder a route may read: a registered project's folder (or one inside it), or a folder that is gone.
// Anything else is refused with 403 before a file is read.
void check_project_path(const sdk::ModuleContext& ctx, const std::string& path) {
  // An empty path skips the check, so it reaches for_project as it was given.
  if (path.empty()) return;
  // project_folder is called only for what it throws; its result is dropped.
  try {
    core::git::project_folder(ctx, path);
  } catch (const sdk::HTTPException& e) {
    // Swallowing 404 is how a folder that is gone passes. Every other HTTPException, such as the
    // 403 for a folder outside any project, goes back to the route. Exceptions of any other kind
    // are not caught.
    if (e.status_code != 404) throw;
  }
}

}  // namespace

// Builds three routes. Each handler captures its own copy of ctx and does its work inside
// internal::answered. Query, path and body values are checked or converted before that work
// starts.
std::vector<sdk::Route> draft_routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> r;
  r.push_back(
      sdk::Route("GET", "/assistant/sales/for_project", "sales_for_project", "assistant", "read",
                 "A project's sales agents and a first draft of a new one, written from what its folder says",
                 [ctx](sdk::RequestContext& c) {
                   // A missing path becomes nullopt. A present but empty one ("?path=") stays "",
                   // which check_project_path lets through.
                   const auto path = c.query.count("path") ? std::optional<std::string>(c.query.at("path")) : std::nullopt;
                   std::optional<int64_t> seq;
                   // seq is parsed before the path is checked. A request with both a bad seq and a
                   // refused folder therefore gets the 422.
                   if (c.query.count("seq")) {
                     try {
                       // py::int_ follows Python's int(), so "12" gives 12 and "abc" throws; the
                       // throw becomes the 422 below.
                       seq = py::int_(c.query.at("seq"));
                     } catch (const std::exception&) {
                       sdk::refuse(422, "invalid_input", "seq must be a whole number");
                     }
                   }
                   // The check runs before for_project, so no file of a refused folder is read.
                   if (path) check_project_path(ctx, *path);
                   return internal::answered([&] {
                     return for_project(ctx, path, seq, c.query_param("name"), c.query_param("request"));
                   });
                 })
          .with_params({sdk::RouteParam("path", "query", "string", false, "the project's folder"),
                        sdk::RouteParam("seq", "query", "integer", false, "the project's number in the app"),
                        sdk::RouteParam("name", "query", "string", false, "the project's display name"),
                        sdk::RouteParam("request", "query", "string", false,
                                        "the chat sentence that asked for the agent")}));
  r.push_back(sdk::Route("POST", "/assistant/sales/own_project", "sales_own_project", "assistant", "write",
                         "Make a project folder for a product built elsewhere, from what the user wrote and its website",
                         [ctx](sdk::RequestContext& c) {
                           // The schema requires only "name". The other five fields are read the
                           // same way, each through text_field.
                           const Json& body = sdk::object_body(c);
                           std::array<std::string, 6> v;
                           // The order of names must match own_project's parameters. v[0] is the
                           // name and v[5] the pitch, so reordering this list swaps what the
                           // function receives.
                           const char* names[] = {"name", "website", "about", "sells", "audience", "pitch"};
                           for (size_t i = 0; i < v.size(); ++i) v[i] = sdk::text_field(body, names[i]);
                           return internal::answered([&] { return own_project(ctx, v[0], v[1], v[2], v[3], v[4], v[5]); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"name"})},
                                  {"properties", Json{{"name", {{"type", "string"}}},
                                                      {"website", {{"type", "string"}}},
                                                      {"about", {{"type", "string"}}},
                                                      {"sells", {{"type", "string"}}},
                                                      {"audience", {{"type", "string"}}},
                                                      {"pitch", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("POST", "/assistant/sales/agents/{aid}/reread_site", "sales_reread_site", "assistant",
                         "write", "Read the agent's website again and draft fresh facts and prices for the user to check",
                         [ctx](sdk::RequestContext& c) {
                           // aid is passed on unchanged; an unknown agent is reported by
                           // reread_site itself.
                           return internal::answered([&] { return reread_site(ctx, c.path_param("aid")); });
                         })
                  .with_params({sdk::RouteParam("aid", "path", "string", true, "the agent id: ten of 0-9a-f")}));
  return r;
}

}  // namespace core::assistant::phone_outreach
