/*
 * Thin wrappers for the deploy routes of the local server. Each function builds one Request (a
 * GET, a POST whose fields go into a Body, or a DELETE) and passes it to Send, which either only
 * checks the status or reads the answer into a models record through Into. Deploy credentials live
 * under /config and apply to the whole server. Channels live under /projects/{id}/deploy, and
 * PathOf writes the id in decimal. DeleteDeployChannel is the only function that checks its input
 * before sending; every other argument goes to the server unchanged.
 */
#include "internal/api/deploy.h"

#include <string>

#include "internal/api/operation.h"
#include "lib/go/fmt.h"

namespace qov::api {

Result<models::DeployCredentialsStatus> GetDeployCredentials(const Client& c) {
  return Send(c, Request::Get("/config/deploy-credentials"), Into(models::kDeployCredentialsStatus));
}

// The caller's JSON is sent as the body unchanged, with no check of its members here.
Status SetDeployCredentials(const Client& c, const Json& fields) {
  return Send(c, Request::Post("/config/deploy-credentials", fields));
}

Status DeleteDeployCredentials(const Client& c) { return Send(c, Request::Delete("/config/deploy-credentials")); }

Result<models::DeployStatus> GetDeployStatus(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/projects/{}/deploy/status", project_id)), Into(models::kDeployStatus));
}

// Both members are always sent, even when empty. Leaving one out of the body is not possible
// through this function.
Status SetDeployGitHub(const Client& c, int64_t project_id, std::string_view repository, std::string_view branch) {
  Body b;
  b.put("github_repo", std::string(repository)).put("github_branch", std::string(branch));
  return Send(c, Request::Post(PathOf("/projects/{}/deploy/github", project_id), b));
}

Status SetDeployEmail(const Client& c, int64_t project_id, std::string_view recipients) {
  return Send(c, Request::Post(PathOf("/projects/{}/deploy/email", project_id),
                               Body().put("email_recipients", std::string(recipients))));
}

Status SetDeployTestFlight(const Client& c, int64_t project_id, std::string_view bundle_id,
                           std::string_view beta_group, std::string_view what_to_test) {
  Body b;
  b.put("testflight_bundle_id", std::string(bundle_id))
      .put("testflight_beta_group", std::string(beta_group))
      .put("testflight_what_to_test", std::string(what_to_test));
  return Send(c, Request::Post(PathOf("/projects/{}/deploy/testflight", project_id), b));
}

// The channel is not checked here: any text, "vercel" included, reaches the server in the body.
Result<models::DeployResult> TriggerDeploy(const Client& c, int64_t project_id, std::string_view channel) {
  return Send(c,
              Request::Post(PathOf("/projects/{}/deploy/trigger", project_id),
                            Body().put("channel", std::string(channel))),
              Into(models::kDeployResult));
}

Status DeleteDeployChannel(const Client& c, int64_t project_id, std::string_view channel) {
  // Vercel is not in this list. It has its own routes below, and its domain is removed with
  // RemoveVercelDomain.
  static const char* const kRemovable[] = {"github", "email", "testflight"};
  bool removable = false;
  for (const char* r : kRemovable) removable = removable || channel == r;
  // For example, a channel of "vercel" or "" returns this Error at once, and no request is made.
  if (!removable) {
    return Error(go::Sprintf("channel %q cannot be removed (removable: %s)", std::string(channel),
                             std::string("github, email, testflight")));
  }
  // The channel is one of the three listed names, so path escaping leaves it unchanged. "email"
  // gives "/projects/7/deploy/email" for project 7.
  return Send(c, Request::Delete(PathOf("/projects/{}/deploy/{}", project_id, channel)));
}

Result<models::VercelStatusResponse> GetVercelStatus(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/projects/{}/deploy/vercel", project_id)), Into(models::kVercelStatusResponse));
}

// Post without fields sends the JSON literal null. Because that is a body, SendRead can read the
// answer with DoJSON.
Result<models::VercelDeployResponse> DeployVercel(const Client& c, int64_t project_id) {
  return Send(c, Request::Post(PathOf("/projects/{}/deploy/vercel", project_id)), Into(models::kVercelDeployResponse));
}

Result<models::VercelDomainResponse> SetVercelDomain(const Client& c, int64_t project_id, std::string_view domain) {
  return Send(c,
              Request::Post(PathOf("/projects/{}/deploy/vercel/domain", project_id),
                            Body().put("domain", std::string(domain))),
              Into(models::kVercelDomainResponse));
}

// This is a DELETE with a body, so Send uses DoJSON rather than Del, and the domain travels in the
// JSON rather than in the path.
Status RemoveVercelDomain(const Client& c, int64_t project_id, std::string_view domain) {
  return Send(c, Request::Delete(PathOf("/projects/{}/deploy/vercel/domain", project_id),
                                 Body().put("domain", std::string(domain))));
}

}  // namespace qov::api
