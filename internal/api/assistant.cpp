/*
 * Each function sends one request on the assistant's routes through Send and returns the decoded
 * answer. AnObject is used where the answer must be a JSON object, and AnyValue for the catalog
 * and readiness routes, which may answer with any value. The permission answer reads nothing back.
 * The functions share no state.
 */
#include "internal/api/assistant.h"

#include "internal/api/operation.h"

namespace qov::api {

Result<Json> StartTurn(const Client& c, const Json& body) {
  return Send(c, Request::Post("/assistant/turns", body), AnObject());
}

Result<Json> ListRuns(const Client& c, int64_t limit) {
  // The limit is written in decimal as given: 20 gives "/assistant/runs?limit=20".
  return Send(c, Request::Get("/assistant/runs?limit=" + std::to_string(limit)), AnObject());
}

Result<Json> GetRun(const Client& c, std::string_view runID, int64_t events) {
  return Send(c, Request::Get(PathOf("/assistant/runs/{}", runID) + "?events=" + std::to_string(events)),
              AnObject());
}

Result<Json> RouteTurn(const Client& c, std::string_view prompt) {
  Body body;
  body.put("prompt", std::string(prompt));
  return Send(c, Request::Post("/assistant/route", body), AnObject());
}

Result<Json> Catalog(const Client& c) { return Send(c, Request::Get("/assistant/catalog"), AnyValue()); }

Result<Json> SessionAction(const Client& c, std::string_view sessionID, std::string_view verb) {
  return Send(c, Request::Post(PathOf("/assistant/sessions/{}/{}", sessionID, verb)), AnObject());
}

Status AnswerPermission(const Client& c, std::string_view sessionID, std::string_view requestID, bool allow) {
  Body body;
  // The scope is fixed to "once" here; callers cannot choose another.
  body.put("allow", allow).put("scope", "once");
  return Send(c, Request::Post(PathOf("/assistant/sessions/{}/permissions/{}", sessionID, requestID), body));
}

Result<Json> ListApprovals(const Client& c, std::string_view sessionID) {
  std::string path = "/assistant/approvals";
  if (!sessionID.empty()) path += "?session=" + QueryEscape(sessionID);
  return Send(c, Request::Get(path), AnObject());
}

Result<Json> ResolveApproval(const Client& c, std::string_view approvalID, bool allow) {
  Body body;
  body.put("allow", allow);
  return Send(c, Request::Post(PathOf("/assistant/approvals/{}", approvalID), body), AnObject());
}

Result<Json> Readiness(const Client& c, std::string_view pathAndQuery) {
  // The text is used unchanged as the whole path and query, so any values in it must already be
  // escaped by the caller.
  return Send(c, Request::Get(std::string(pathAndQuery)), AnyValue());
}

Result<Json> RecheckPrereq(const Client& c, std::string_view prereqID) {
  return Send(c, Request::Post(PathOf("/assistant/prereqs/{}/recheck", prereqID)), AnObject());
}

}  // namespace qov::api
