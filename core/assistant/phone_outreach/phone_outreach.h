// core.assistant.phone_outreach — what the website card and brief use of the phone sales agents: whether a sentence
// asks for a sales agent that phones people, the consent words of the call-me form and that form's columns.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace sdk {
struct Module;
}

namespace core::assistant::phone_outreach {

// Column name to column type of a site's call-request table, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> CALLME_COLUMNS = {{{"name", "text"},
                                                                                                 {"phone", "phone"},
                                                                                                 {"topic", "text"},
                                                                                                 {"best_time", "text"},
                                                                                                 {"consent", "bool"},
                                                                                                 {"consent_text", "text"},
                                                                                                 {"page", "text"}}};

// The sentence (as it came, not folded) asks for a sales agent or caller, in English or Turkish.
bool asks_for_sales_agent(const std::string& prompt);
// The consent words shown beside the call-me form's phone field.
std::string consent_text(const std::string& business);

sdk::Module module();

}  // namespace core::assistant::phone_outreach
