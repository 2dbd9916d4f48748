// POST /git/status, /git/log and /git/commit: {"project_path", ...} in, git's answer out.
#include "core/git/git.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::git {

namespace {

// The body schemas for the routes below. The plain one requires project_path and allows an integer
// limit, and serves both status and log; the commit one requires project_path and message. Both
// are function statics, built on the first call and then returned by reference.
const Json& body_schema(bool with_message) {
  static const Json plain = {{"type", "object"},
                             {"required", {"project_path"}},
                             {"properties", {{"project_path", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}}};
  static const Json commit = {
      {"type", "object"},
      {"required", {"project_path", "message"}},
      {"properties", {{"project_path", {{"type", "string"}}}, {"message", {{"type", "string"}}}}}};
  return with_message ? commit : plain;
}

}  // namespace

// Each handler captures ctx by value, so the lambdas keep their own copy after routes returns.
// Every route answers 200 with whatever the matching git function returns.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::object_body;
  using sdk::text_field;
  return {
      sdk::Route("POST", "/git/status", "git_status", "git", "read", "The working tree's status",
                 [ctx](sdk::RequestContext& c) {
                   // Status reads only project_path, although the shared plain schema also lets a
                   // body carry a limit.
                   return sdk::Answer(200, git_status(ctx, text_field(object_body(c), "project_path")));
                 })
          .with_body(body_schema(false)),
      sdk::Route("POST", "/git/log", "git_log", "git", "read", "The latest commits",
                 [ctx](sdk::RequestContext& c) {
                   const Json& body = object_body(c);
                   // A missing limit falls back to 20, the same default as the module's git_log
                   // binding; when present, it is read as an integer field.
                   const int64_t limit = body.contains("limit") ? sdk::integer_field(body, "limit") : 20;
                   return sdk::Answer(200, git_log(ctx, text_field(body, "project_path"), limit));
                 })
          .with_body(body_schema(false)),
      sdk::Route("POST", "/git/commit", "git_commit", "git", "write", "Stage everything and commit it",
                 [ctx](sdk::RequestContext& c) {
                   const Json& body = object_body(c);
                   // Commit's schema marks message as required, so both fields are read as text
                   // before git_commit is called.
                   return sdk::Answer(200,
                                      git_commit(ctx, text_field(body, "project_path"), text_field(body, "message")));
                 })
          .with_body(body_schema(true)),
  };
}

}  // namespace core::git
