// The follow-up e-mail's draft against a fake Claude: the prompt's values, the SUBJECT:/BODY: markers and the
// fallback, the dash and thanks rewrites, the claims filter over paragraphs and the signature rules.
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/followups.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::FakeProvider;
using SalesFollowUpMail = qov::testing::DraftFixture;

const Json kRow = Json{{"id", "c1"},
                       {"summary", "Ana (ana@example.test) wants the roof price."},
                       {"follow_up", {{"step", "send_proposal"}, {"state", "waiting"}}}};

TEST_F(SalesFollowUpMail, PromptValuesAndMarkers) {
  const Json a = Json{{"company", "Acme Roofing"},
                      {"human", "Dana Lee from Acme Roofing"},
                      {"facts", "We fix roofs."},
                      {"prices", "$90 an hour"},
                      {"faq", "Q: Weekends? A: No."},
                      {"website", "acme.test"}};
  model.claude_says("Sure, here it is.\nSUBJECT:   Your roof price  \nBODY:\n\n  Hi Ana,\n\nIt is $90 an hour.  \n");
  const Json d = write_email(a, kRow, Json{{"name", "Ana"}});
  EXPECT_EQ(d, Json({{"subject", "Your roof price"}, {"body", "Hi Ana,\n\nIt is $90 an hour.\n\nDana Lee\nAcme Roofing"}}));
  ASSERT_EQ(prompts().size(), 1u);
  const std::string p = prompts()[0];
  for (const std::string part : {"Acme Roofing", "Ana", "Ana their email address wants the roof price.",
                                 "send proposal", "We fix roofs.", "Prices: $90 an hour",
                                 "Questions and answers: Q: Weekends? A: No.", "Website: acme.test"}) {
    EXPECT_NE(p.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(p.find("ana@example.test"), std::string::npos) << "a run holding an @ goes, brackets and all";
  EXPECT_EQ(model.bodies(FakeProvider::kMessages)[0]["max_tokens"], 600);

  // Without a lead or its name, "the person"; without prices, faq or website those lines stay empty.
  write_email(Json{{"company", "Acme"}}, kRow, nullptr);
  EXPECT_NE(prompts()[1].find("the person"), std::string::npos);
  EXPECT_EQ(prompts()[1].find("Prices:"), std::string::npos);
}

TEST_F(SalesFollowUpMail, FallbackWithoutMarkers) {
  const std::vector<std::string> answers = {"Here is an email without the markers.", "subject: x body: y", ""};
  for (const std::string& answer : answers) {
    model.claude_says(answer);
    // The stored summary (its address kept) is the body, still filtered and signed.
    EXPECT_EQ(write_email(Json{{"company", "Acme"}}, kRow, nullptr),
              Json({{"subject", "Following up from Acme"},
                    {"body", "Ana (ana@example.test) wants the roof price.\n\nAcme"}}))
        << answer;
  }
  // Claude fails and there is no OpenAI key: the same fallback, no error; no company leaves the subject's end empty.
  model.reply(FakeProvider::kMessages, 500, "down");
  EXPECT_EQ(write_email(Json::object(), Json{{"follow_up", {{"step", "send_info"}}}}, nullptr),
            Json({{"subject", "Following up from "}, {"body", ""}}));
}

TEST_F(SalesFollowUpMail, SubjectCutAndRewrites) {
  const std::string subject = std::string(130, 's') + "\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7" +
                              std::string(60, 't');
  model.claude_says("SUBJECT: " + subject +
                    "\nBODY: Thank you so much for calling us about the roof. THANKS FOR REACHING OUT TO US! Thanks for "
                    "calling usual suspects. Good price \u2014 fair quality\u2014fast.");
  const Json d = write_email(Json::object(), kRow, nullptr);
  EXPECT_EQ(d["subject"], std::string(130, 's') + "\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7");
  EXPECT_EQ(d["body"],
            "Thanks for talking with us about the roof. Thanks for talking with us! Thanks for calling usual suspects. "
            "Good price, fair quality, fast.");
}

TEST_F(SalesFollowUpMail, ClaimsFilterOverParagraphs) {
  struct Case {
    std::string facts, body, want;
  };
  const std::vector<Case> cases = {
      {"We fix roofs.", "We have two slots open on Friday. Call us.", "Call us."},
      {"Two slots a week.", "We have two slots open on Friday. Call us.", "We have two slots open on Friday. Call us."},
      {"", "Our openings fill fast! Call us.", "Call us."},
      // A paragraph of unbacked claims leaves two blank lines between its neighbours.
      {"", "Hi Ana,\n\nOur openings fill fast! Spots left: 2.\n\nBye.", "Hi Ana,\n\n\nBye."},
      // An emptied last paragraph leaves nothing after the trim.
      {"", "Hi Ana,\n\nIt is in stock now.", "Hi Ana,"},
      // "available" is backed by a fact that says "unavailable" (a plain substring test), capitals and all.
      {"Sundays are UNAVAILABLE.", "Saturdays are Available.\nSee you? Sure.", "Saturdays are Available. See you? Sure."},
      {"", "Availability varies.\tOK then.", "OK then."},
  };
  for (const Case& c : cases) {
    model.claude_says("SUBJECT: Hi\nBODY: " + c.body);
    EXPECT_EQ(write_email(Json{{"facts", c.facts}}, kRow, nullptr)["body"], c.want) << c.body;
  }
  EXPECT_TRUE(keep("Call us.", ""));
  EXPECT_FALSE(keep("One slot and two openings.", "one slot"));
  EXPECT_TRUE(keep("One slot and two openings.", "one slot, two openings"));
}

TEST_F(SalesFollowUpMail, SignatureRules) {
  struct Case {
    Json agent;
    std::string sign;
  };
  const std::vector<Case> cases = {
      {Json{{"human", "someone from our team"}, {"company", "Acme"}}, "Acme"},
      {Json{{"human", "Dana Lee from Acme Roofing"}, {"company", "Acme Roofing"}}, "Dana Lee\nAcme Roofing"},
      {Json{{"human", "Our sales team"}, {"company", "Acme"}}, "Acme"},
      {Json{{"human", "The Team from Acme"}, {"company", "Acme"}}, "Acme"},
      {Json{{"human", "A person from the office"}}, ""},
      // "Someoneelse" is not the word "someone".
      {Json{{"human", "Someoneelse Smith"}}, "Someoneelse Smith"},
      {Json{{"human", "Dana"}, {"signature", "Warm regards,\nDana at Acme"}, {"company", "Acme"}},
       "Warm regards,\nDana at Acme"},
      {Json::object(), ""},
  };
  model.claude_says("SUBJECT: Hi\nBODY: Hello Ana.");
  for (const Case& c : cases) {
    EXPECT_EQ(write_email(c.agent, kRow, nullptr)["body"], c.sign.empty() ? "Hello Ana." : "Hello Ana.\n\n" + c.sign)
        << c.agent.dump();
  }
}

TEST_F(SalesFollowUpMail, WrongKindsAreTypeErrors) {
  EXPECT_THROW(write_email(Json::array(), kRow, nullptr), py::TypeError);
  EXPECT_THROW(write_email(Json::object(), "c1", nullptr), py::TypeError);
  EXPECT_THROW(write_email(Json::object(), kRow, "Ana"), py::TypeError);
  EXPECT_TRUE(prompts().empty());
}

}  // namespace
