// The architect's fixed system prompts (not replaceable through the configuration).
#pragma once

#include <string>

namespace core::architect {

const std::string& verification_prompt();
const std::string& system_fix_prompt();
const std::string& optimize_prompt_system();

}  // namespace core::architect
