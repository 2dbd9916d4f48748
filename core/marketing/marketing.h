// core.marketing — social-media posts about a project, written by the configured model (the setting
// `marketing_model`, "claude-sonnet-4-6" unless set: a model whose name starts with "claude" is asked through the
// Claude messages API, any other through OpenAI's chat completions, each with the user's key and base address).
// Push and e-mail campaigns and the analytics of published apps are services outside this system: their routes
// answer 501 not_ready_yet.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::marketing {

inline constexpr const char* kModelSetting = "marketing_model";
inline constexpr const char* kDefaultModel = "claude-sonnet-4-6";

// The posts the model wrote: {"posts": [{"platform", "content"}], "model"}. py::ValueError without a project
// name or id, or without a key for the model's provider; py::RuntimeError when the model's answer holds no posts;
// the provider client's errors (py::OSError and the like) pass through.
qov::Json generate_social_posts(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& project_name,
                                const std::string& type, const std::string& description,
                                const qov::Json& features);

// The posts in a model's reply: the first JSON object in it with a list `posts` of {platform, content} texts
// (other entries dropped; at most ten). py::RuntimeError when there is none.
qov::Json _posts_from_reply(const std::string& reply);

sdk::Module module();

}  // namespace core::marketing
