#include "core/assistant/deploy_targets/deploy_targets.h"

namespace core::assistant::deploy_targets {

using qov::Json;

const Json& TARGETS() {
  static const Json t = {
      {"none", Json::array({"Keep it on this computer", "nothing goes online; you can publish later", "",
                            Json::array()})},
      {"netlify", Json::array({"Netlify", "free hosting for sites, with your own address", "netlify",
                               Json::array({"NETLIFY_AUTH_TOKEN"})})},
      {"vercel", Json::array({"Vercel", "free hosting, made for Next.js sites", "vercel",
                              Json::array({"VERCEL_TOKEN"})})},
      {"cloudflare", Json::array({"Cloudflare Pages", "free hosting on a fast worldwide network", "wrangler",
                                  Json::array({"CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID"})})},
  };
  return t;
}

}  // namespace core::assistant::deploy_targets
