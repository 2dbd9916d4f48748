// Feedback to the product's makers: one routine for the `feedback` commands and the chat's /feedback, so that the
// kinds, the subject rule, the body and the answer sentences are the same everywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

// Sends one feedback body and gives the server's answer object.
using FeedbackPoster = std::function<Result<Json>(const Json& body)>;

// Where the third answer sentence sends people whose Qov has no feedback inbox.
inline constexpr std::string_view kSupportEmail = "support@qov.app";

// The subject: the given one trimmed, else the text's first sentence (when it is longer than ten bytes) cut to
// 80 characters.
std::string feedbackSubject(std::string_view subject, std::string_view text);
// The body that is posted.
Result<Json> feedbackBody(std::string_view subject, std::string_view text, std::string_view kind,
                          std::string_view severity);
// Posts the feedback and gives the sentence for the person: sent, kept to be sent later, or kept only here.
Result<std::string> sendFeedback(const FeedbackPoster& post, std::string_view subject, std::string_view text,
                                 std::string_view kind, std::string_view severity);

}  // namespace qov::cmd
