// core.deploy — a project's distribution channels: GitHub Pages (a git push of the project's output), e-mail (a
// note to the recipients through Resend, SendGrid or an SMTP server), TestFlight (an upload through Xcode's
// `xcrun altool`) and Vercel (its REST API).
//
// Two levels of configuration. The user's credentials, shared by every project, live in the key store (core.byok,
// one 0600 file each, names "deploy_<credential>"); they are never answered, logged or put on a command line: git
// reads its token through GIT_ASKPASS from its environment. A project's channel settings (repository and branch,
// recipients, bundle id and beta group, the Vercel project and domain) are project configuration values of
// core.db.models ("deploy_<setting>"). A channel is configured when both levels are in place.
//
// Outside addresses are settings (core.config): deploy_github_base (https://github.com; a local folder of bare
// repositories works too), resend_base_url (https://api.resend.com), sendgrid_base_url (https://api.sendgrid.com),
// vercel_base_url (https://api.vercel.com); the sender of notes is the setting mail_from. A token goes only to an
// https address or to this computer. Pushes, uploads and deploys run up to ten minutes; a child still running then
// is ended with its whole process group.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::deploy {

using qov::Json;

// ---- credentials (the user's)
// The credential names a request may carry, in order: apple_key_id, apple_issuer_id, apple_p8_key_path,
// apple_team_id, github_pat, email_provider, email_api_key, email_recipients, email_smtp_host, email_smtp_port,
// email_smtp_user, email_smtp_password, vercel_token.
const std::vector<std::string>& credential_names();

// {"has_apple", "has_github", "has_email", "has_vercel"}: which credential sets are stored (never a value).
Json credentials_status(const sdk::ModuleContext& ctx);
// Adds or replaces the credentials `fields` names, keeping the others. Every value is text except
// email_smtp_port, a whole number from 1 to 65535 (or its decimal text); an empty text is skipped. The .p8 key is
// read from apple_p8_key_path now and kept in the key store. py::ValueError for an unknown name, a value of the
// wrong type, a port out of range, an unknown email_provider or a key file that is not a PEM private key; nothing
// is stored then. Returns credentials_status.
Json set_credentials(const sdk::ModuleContext& ctx, const Json& fields);
// Removes every stored deploy credential; returns credentials_status.
Json delete_credentials(const sdk::ModuleContext& ctx);

// ---- channel settings (the project's); `project_id` is the project's number, py::KeyError when unknown
// {"github", "email", "testflight", "vercel"}: which channels are configured for the project.
Json deploy_status(const sdk::ModuleContext& ctx, int64_t project_id);
// py::ValueError for a repository that is not "owner/name" or a branch git would not take.
Json set_github(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& github_repo,
                const std::string& github_branch);
// py::ValueError when no recipient address is given.
Json set_email(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& email_recipients);
// py::ValueError for an empty bundle id; an empty beta group is kept empty.
Json set_testflight(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& testflight_bundle_id,
                    const std::string& testflight_beta_group, const std::string& testflight_what_to_test);
// Forgets the settings of "github", "email" or "testflight" (py::ValueError for another channel);
// {"channel", "removed"}, removed false when none were set.
Json remove_channel(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& channel);

// ---- deploys: {"success", "message", "url"?}; a refusal the user can mend is success false
// Runs the channel ("github", "email", "testflight" or "vercel"; py::ValueError for another).
Json trigger(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& channel);
// Pushes the project's output to its repository's branch on top of what the branch holds.
Json deploy_github(const sdk::ModuleContext& ctx, int64_t project_id);
// Sends the note of a new build to the project's recipients (else the default recipients).
Json deploy_email(const sdk::ModuleContext& ctx, int64_t project_id);
// Uploads the project's newest .ipa; FeatureUnavailable-like NotReady (501) where xcrun is missing.
Json deploy_testflight(const sdk::ModuleContext& ctx, int64_t project_id);

// ---- Vercel
// {"configured", "custom_domain"?, "recent_deployments": [{"id", "url", "state", "created"}]}.
Json vercel_status(const sdk::ModuleContext& ctx, int64_t project_id);
// {"success", "message", "url"?, "deployment_id"?, "inspect_url"?}.
Json vercel_deploy(const sdk::ModuleContext& ctx, int64_t project_id);
// {"success", "message", "domain"?, "verified"}.
Json vercel_set_domain(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& domain);
Json vercel_remove_domain(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& domain);

// ---- helpers shared by the files of the module
// The folder whose files are published: the first of dist/, build/, out/ and public/ under the project's folder
// that holds an index.html, else the project's folder. py::ValueError when the project has no folder on disk.
std::string _output_folder(const sdk::ModuleContext& ctx, int64_t project_id);
// The files to publish under `folder` (relative paths, sorted), leaving out .git, .qov, node_modules and .env
// files.
std::vector<std::string> _published_files(const std::string& folder);
// py::KeyError when there is no such project.
void _require_project(const sdk::ModuleContext& ctx, int64_t project_id);
// The stored credential `name` ("" when none).
std::string _credential(const sdk::ModuleContext& ctx, const std::string& name);
// The project's channel setting `name` ("" when none).
std::string _setting(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& name);
// The server setting `key`, else `fallback`, without a trailing "/".
std::string _base(const sdk::ModuleContext& ctx, const std::string& key, const std::string& fallback);

// Raised where the deploy needs a tool this computer lacks; the route answers 501 not_ready_yet.
class NotReady : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::deploy
