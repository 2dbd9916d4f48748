// What the calls' tests share: the fake voice service running, one synced agent, the main number known on the voice
// service, leads written straight into the store, and a clock set inside calling hours.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/json_fwd.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace qov::testing {

// Thursday 2026-12-17 17:00 UTC: noon in New York, 11:00 in Austin, 09:00 in Los Angeles.
inline constexpr long long kNoonEast = 1797526800;

struct CallsFixture : VoiceFixture {
  CallsFixture() {
    now = kNoonEast;
    put_file("settings.json", R"({"phone_ids": {"+15551234567": "phnum_main"}})");
    put_file("agents.json", qov::Json::array({agent_record()}).dump());
  }

  static qov::Json agent_record() {
    return qov::Json{{"id", "a1"},           {"name", "Front desk"}, {"persona", "Orrin"},
                     {"company", "Lumen"},   {"subject", "dental care plans"},
                     {"el_agent_id", "agent_7"}, {"cold_stopped", nullptr}};
  }

  // A lead of agent a1 in Austin (America/Chicago) who asked to be called, `extra` merged over it.
  static qov::Json lead(const std::string& id, const std::string& phone, const qov::Json& extra = qov::Json::object()) {
    qov::Json l{{"id", id},           {"agent", "a1"},      {"phone", phone},     {"state", "TX"},
                {"added", "2026-12-16T10:00:00+00:00"},      {"status", "requested"}, {"name", "Lumen Dental"},
                {"consent", true},    {"requested_at", "2026-12-17T16:00:00+00:00"}};
    for (const auto& [k, v] : extra.items()) l[k] = v;
    return l;
  }

  void put_leads(const qov::Json& list) const { put_file("leads.json", list.dump()); }
  qov::Json stored_lead(const std::string& id) const {
    return core::assistant::phone_outreach::get_lead(ctx, id);
  }
  qov::Json log() const { return core::assistant::phone_outreach::dials(ctx, std::nullopt); }
};

}  // namespace qov::testing
