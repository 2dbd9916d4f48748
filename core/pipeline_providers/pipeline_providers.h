// core.pipeline_providers — what the build pipeline knows about the providers it may hand work to: the person's own
// Gemini key, the models a preset offers right now, and the model of such a list that suits a role.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace core::pipeline_providers {

// The person's own Gemini key (key store "gemini_api_key", else GEMINI_API_KEY); never a platform key. Empty
// when there is none.
std::string gemini_key();

// The model ids the preset offers now; empty when the list cannot be had (no key, no answer).
std::vector<std::string> live_models(const std::string& preset, std::stop_token stop = {});

// The id of `models` that suits `role`: for the reasoning roles ("architect", "planner", "reviewer", "supervisor")
// the first of the preset's known models in order of strength that the list holds, else the first id holding
// "pro"; for the other roles the first id holding "flash". Falls back to the list's first id; "" for an empty list.
std::string pick_model(const std::string& preset, const std::string& role, const std::vector<std::string>& models);

}  // namespace core::pipeline_providers
