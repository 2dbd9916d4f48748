/*
 * Recognises prompts that ask for a phone sales agent or caller, in English or Turkish, and builds
 * the consent sentence shown on a call-me form. The two functions share nothing except one
 * compiled pattern.
 */
#include "core/assistant/phone_outreach/phone_outreach.h"

#include "lib/py/re.h"

namespace core::assistant::phone_outreach {

namespace {

const py::re::Pattern& asks() {
  // The pattern is compiled once, on first use, as a function-local static. It matches
  // case-insensitively, and the leading \b keeps a phrase from matching in the middle of a word.
  static const py::re::Pattern p = py::re::compile(
      "\\b(sales (agent|caller|calls?|person)|phone (agent|sales|caller)|call(ing)? (agent|my customers|customers|"
      "leads|people)|cold call\\w*|telemarket\\w*|voice agent|ai caller|sat\u0131\u015f (ajan\\w*|eleman\\w*|"
      "temsilci\\w*)|telesekreter\\w*|m\u00fc\u015fteri\\w* ara\\w*|arayan (ajan|asistan)\\w*|telefon(la)? "
      "(sat\u0131\u015f|pazarlama)\\w*)",
      py::re::IGNORECASE);
  return p;
}

}  // namespace

// The phrase may appear anywhere in the prompt, since search is used rather than a match from the
// start.
bool asks_for_sales_agent(const std::string& prompt) { return asks().search(prompt).has_value(); }

std::string consent_text(const std::string& business) {
  // The business name appears twice, once as who is asked to call and once as who to contact to
  // withdraw. It is inserted exactly as given.
  return "I ask " + business +
         " to call me at this number about my request. I understand the call is made by an AI assistant and is "
         "recorded. This is not a condition of any purchase. I can take this back at any time by saying stop on the "
         "call or by contacting " +
         business + ".";
}

}  // namespace core::assistant::phone_outreach
