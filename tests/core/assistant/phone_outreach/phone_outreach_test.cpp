// The sales-agent request test and the call-me form's consent words and columns.
#include <gtest/gtest.h>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "sdk/module_context.h"
#include "tests/support/module_calls.h"

namespace {

using qov::Json;

// The table pins the matching rules. Case folding covers the Turkish letters, so "SATIŞ ELEMANI"
// and "SATIŞ ELEMANİ" both match, but their ASCII look-alikes do not. "callers", "cold-calling"
// and "wholesales agent" fail even though they contain a listed phrase.
TEST(PhoneOutreach, AsksForSalesAgent) {
  struct Case {
    std::string prompt;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a site for my gym with an AI caller that phones my leads", true},
      {"I need a Sales Agent for my shop", true},
      {"an app calling my customers every week", true},
      {"cold calling made easy", true},
      {"satış temsilcisi istiyorum", true},
      {"SATIŞ ELEMANI", true},
      {"müşterilerimi arasın", true},
      {"telefonla pazarlama", true},
      {"satış elemanı lazım", true},
      {"satis elemani", false},  // the Turkish letters are not their plain look-alikes
      {"SATIŞ ELEMANİ", true},
      {"voice agents for my dentist", true},  // no boundary at the end
      {"cold calling my leads", true},
      {"cold-calling", false},
      {"callers", false},
      {"a site with a contact form", false},
      {"wholesales agent", false},
      {"", false},
  };
  // ModuleCalls calls the module's functions by their registered names with JSON positional
  // arguments, so each case goes through the same argument checks a real caller meets.
  qov::testing::ModuleCalls call{core::assistant::phone_outreach::module()};
  for (const auto& c : cases) EXPECT_EQ(call("asks_for_sales_agent", Json::array({c.prompt})), c.want) << c.prompt;
  // A non-string prompt is refused with a type error whose message names the parameter as
  // 'prompt'.
  EXPECT_NE(call.type_error("asks_for_sales_agent", Json::array({1})).find("'prompt'"), std::string::npos);
}

TEST(PhoneOutreach, ConsentAndColumns) {
  qov::testing::ModuleCalls call{core::assistant::phone_outreach::module()};
  // The business name is put into the text twice, exactly as given, angle brackets included.
  EXPECT_EQ(call("consent_text", Json::array({"<Business>"})),
            "I ask <Business> to call me at this number about my request. I understand the call is made by an AI "
            "assistant and is recorded. This is not a condition of any purchase. I can take this back at any time by "
            "saying stop on the call or by contacting <Business>.");
  EXPECT_NE(call.type_error("consent_text", Json::array({nullptr})).find("'business'"), std::string::npos);
  // Comparing the dump also pins the order of the columns, not just each column's type.
  EXPECT_EQ(call("CALLME_COLUMNS", Json::array()).dump(),
            R"({"name":"text","phone":"phone","topic":"text","best_time":"text","consent":"bool","consent_text":"text","page":"text"})");
}

}  // namespace
