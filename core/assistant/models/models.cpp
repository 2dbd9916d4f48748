/*
 * Holds the chat's two fixed model lists, each built once on first call and returned by reference
 * in display order.
 */
#include "core/assistant/models/models.h"

namespace core::assistant::models {

const std::vector<ChatModel>& CLAUDE_MODELS() {
  // Each entry pairs a model id with the label shown for it; the list order is the order offered.
  static const std::vector<ChatModel> list = {
      {"opus", "Claude Opus"},
      {"sonnet", "Claude Sonnet"},
      {"haiku", "Claude Haiku"},
      {"fable", "Claude Fable"},
  };
  return list;
}

const std::vector<ChatModel>& GEMINI_MODELS() {
  static const std::vector<ChatModel> list = {
      {"gemini-3.1-pro-preview", "Gemini 3.1 Pro (preview)"},
      {"gemini-3.5-flash", "Gemini 3.5 Flash"},
      {"gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite"},
  };
  return list;
}

}  // namespace core::assistant::models
