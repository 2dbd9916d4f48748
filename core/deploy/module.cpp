/*
 * Registers the deploy functions under the module name core.deploy so that callers can reach each
 * one by name, with its argument names, including the underscore helpers. Two entries carry
 * defaults: set_github's branch defaults to empty, which is the stored value deploy_github
 * replaces with gh-pages, and set_testflight's beta group defaults to "App Store Connect Users"
 * with empty tester notes. The routes function is handed over as the module's route factory, and
 * the last slot is null.
 */
#include "core/deploy/deploy.h"
#include "sdk/module.h"

namespace core::deploy {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.deploy",
          {
              def("credential_names", &credential_names),
              def("credentials_status", &credentials_status),
              def("set_credentials", &set_credentials, arg("fields")),
              def("delete_credentials", &delete_credentials),
              def("deploy_status", &deploy_status, arg("project_id")),
              def("set_github", &set_github, arg("project_id"), arg("github_repo"), arg("github_branch") = ""),
              def("set_email", &set_email, arg("project_id"), arg("email_recipients")),
              def("set_testflight", &set_testflight, arg("project_id"), arg("testflight_bundle_id"),
                  arg("testflight_beta_group") = "App Store Connect Users", arg("testflight_what_to_test") = ""),
              def("remove_channel", &remove_channel, arg("project_id"), arg("channel")),
              def("trigger", &trigger, arg("project_id"), arg("channel")),
              def("deploy_github", &deploy_github, arg("project_id")),
              def("deploy_email", &deploy_email, arg("project_id")),
              def("deploy_testflight", &deploy_testflight, arg("project_id")),
              def("vercel_status", &vercel_status, arg("project_id")),
              def("vercel_deploy", &vercel_deploy, arg("project_id")),
              def("vercel_set_domain", &vercel_set_domain, arg("project_id"), arg("domain")),
              def("vercel_remove_domain", &vercel_remove_domain, arg("project_id"), arg("domain")),
              def("_require_project", &_require_project, arg("project_id")),
              def("_output_folder", &_output_folder, arg("project_id")),
              def("_published_files", &_published_files, arg("folder")),
              def("_base", &_base, arg("key"), arg("fallback")),
          },
          routes,
          nullptr};
}

}  // namespace core::deploy
