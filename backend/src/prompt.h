#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "suggest_request.h"

namespace nudo::backend {

// The instructions the model gets, with what Nudo saw of the application in front.
std::string system_prompt(const SuggestRequest& request);

// The JSON body of an OpenAI-compatible chat-completions call.
std::string chat_completion_body(const SuggestRequest& request, const std::string& model);

// The assistant's text from a chat-completions reply, or nothing when the reply has none.
std::optional<std::string> suggestion_from_completion(std::string_view reply_body);

}  // namespace nudo::backend
