// Callback times from the person's words against a fake Claude: the prompt's moment on the person's clock, answers
// read into wall-clock times of the person's zone with that date's offset (across DST changes), and every answer
// that gives no real time later than the call giving none.
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::FakeProvider;
using SalesCallbackTime = qov::testing::DraftFixture;

Json call_at(const std::string& at, const Json& words, const std::string& to = "+13122345678") {
  Json row = Json{{"id", "c1"}, {"to", to}, {"at", at}, {"follow_up", {{"step", "callback"}}}};
  if (!words.is_null()) row["found"] = Json{{"callback_time", words}};
  return row;
}

TEST_F(SalesCallbackTime, ChicagoMondayAtOne) {
  model.claude_says("2025-03-17 13:00");
  const auto at = callback_at(ctx, call_at("2025-03-11T19:05:00+00:00", "Monday at 1"), Json{{"state", "IL"}});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->isoformat(), "2025-03-17T13:00:00-05:00");
  ASSERT_EQ(prompts().size(), 1u);
  for (const std::string part : {"Tuesday 2025-03-11 14:05", "America/Chicago", "Monday at 1"}) {
    EXPECT_NE(prompts()[0].find(part), std::string::npos) << part;
  }
  EXPECT_EQ(model.bodies(FakeProvider::kMessages)[0]["max_tokens"], 30);
}

TEST_F(SalesCallbackTime, AnswersReadInTheZoneOfTheirDate) {
  struct Case {
    std::string call, answer;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      // New York, a call in winter time and a callback after the clocks went forward, and back again.
      {"2025-03-07T15:00:00+00:00", "2025-03-10 10:00", "2025-03-10T10:00:00-04:00"},
      {"2025-10-31T15:00:00+00:00", "2025-11-03 09:00", "2025-11-03T09:00:00-05:00"},
      // A wall time the spring change skips is read with the offset before the change.
      {"2025-03-08T15:00:00+00:00", "2025-03-09 02:30", "2025-03-09T02:30:00-05:00"},
      // One-digit hours, seconds ignored, text around the time, a "T" between date and time.
      {"2025-03-11T15:00:00+00:00", "2025-03-17T9:30", "2025-03-17T09:30:00-04:00"},
      {"2025-03-11T15:00:00+00:00", "2025-03-17 09:30:45", "2025-03-17T09:30:00-04:00"},
      {"2025-03-11T15:00:00+00:00", "Sure! That is 2025-03-17 13:00 (Monday).", "2025-03-17T13:00:00-04:00"},
      // No time later than the call's own minute.
      {"2025-03-11T15:05:00+00:00", "2025-03-11 11:05", std::nullopt},
      {"2025-03-11T15:05:00+00:00", "2025-03-11 11:06", "2025-03-11T11:06:00-04:00"},
      {"2025-03-11T15:05:00+00:00", "2025-03-10 11:00", std::nullopt},
      // Dates and times that do not exist, and answers without one.
      {"2025-03-11T15:00:00+00:00", "2025-13-01 10:00", std::nullopt},
      {"2025-03-11T15:00:00+00:00", "2025-02-30 10:00", std::nullopt},
      {"2025-03-11T15:00:00+00:00", "2025-03-17 25:00", std::nullopt},
      {"2025-03-11T15:00:00+00:00", "2025-03-17 10:60", std::nullopt},
      {"2025-03-11T15:00:00+00:00", "NONE", std::nullopt},
      {"2025-03-11T15:00:00+00:00", "", std::nullopt},
      // Far ahead is fine.
      {"2025-03-11T15:00:00+00:00", "2031-07-04 12:00", "2031-07-04T12:00:00-04:00"},
  };
  for (const Case& c : cases) {
    model.claude_says(c.answer);
    const auto at = callback_at(ctx, call_at(c.call, "next week"), Json{{"state", "NY"}});
    EXPECT_EQ(at ? std::optional<std::string>(at->isoformat()) : std::nullopt, c.want) << c.answer;
  }
}

TEST_F(SalesCallbackTime, NoWordsNoQuestion) {
  model.claude_says("2025-03-17 13:00");
  for (const Json& words : {Json(nullptr), Json(""), Json(false)}) {
    EXPECT_FALSE(callback_at(ctx, call_at("2025-03-11T19:05:00+00:00", words), Json{{"state", "IL"}})) << words;
  }
  EXPECT_TRUE(prompts().empty());
  // No model key at all: no time, no error.
  model.reply(FakeProvider::kMessages, 500, "down");
  EXPECT_FALSE(callback_at(ctx, call_at("2025-03-11T19:05:00+00:00", "Monday"), Json{{"state", "IL"}}));
}

TEST_F(SalesCallbackTime, ZoneFromTheLeadElseTheNumberElseNewYork) {
  model.claude_says("2025-03-17 13:00");
  struct Case {
    Json row, lead;
    std::string zone;
  };
  // 312 is Chicago; toll-free numbers have no one zone.
  const std::vector<Case> cases = {
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+18005551234"), Json{{"state", "CA"}}, "America/Los_Angeles"},
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+18005551234"), Json{{"phone", "+13122345678"}},
       "America/Chicago"},
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+13122345678"), nullptr, "America/Chicago"},
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+13122345678"), Json::object(), "America/Chicago"},
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+18005551234"), nullptr, "America/New_York"},
      {call_at("2025-03-11T19:05:00+00:00", "Monday", "+13122345678"), Json{{"phone", "+18005551234"}},
       "America/New_York"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(callback_at(ctx, cases[i].row, cases[i].lead)) << i;
    EXPECT_NE(prompts().back().find(cases[i].zone), std::string::npos) << i << " " << prompts().back();
  }
}

}  // namespace
