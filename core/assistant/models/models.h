// core.assistant.models — the chat's model lists: the Claude and Gemini models the model chip offers, each with the
// display name shown for it. Read-only; the model advice takes its labels from here.
#pragma once

#include <string>
#include <vector>

namespace core::assistant::models {

struct ChatModel {
  std::string id;
  std::string label;
};

const std::vector<ChatModel>& CLAUDE_MODELS();
const std::vector<ChatModel>& GEMINI_MODELS();

}  // namespace core::assistant::models
