// What the phone sales agents' tests share: a temporary home, a module context at a fixed moment, the account keys
// played by a stand-in of the watchers' `_get`, and the fake voice service and telephony provider.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/fake_voice.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

// The watchers' `_get`, answering from a map of environment names (null for a name it lacks), for the test's life.
class KeyStandIn {
 public:
  KeyStandIn() : values_(std::make_shared<Values>()) {
    sdk::Registry::instance().add("core.assistant.watchers", "_get", [v = values_](const sdk::Args& a) -> qov::Json {
      const std::string env = a.positional.at(0).get<std::string>();
      std::lock_guard lock(v->mu);
      auto it = v->map.find(env);
      return it == v->map.end() ? qov::Json(nullptr) : qov::Json(it->second);
    });
  }
  ~KeyStandIn() { sdk::Registry::instance().remove("core.assistant.watchers", "_get"); }
  KeyStandIn(const KeyStandIn&) = delete;
  KeyStandIn& operator=(const KeyStandIn&) = delete;

  void set(const std::string& env, const std::string& value) {
    std::lock_guard lock(values_->mu);
    values_->map[env] = value;
  }
  // Forgets every value set so far.
  void clear() {
    std::lock_guard lock(values_->mu);
    values_->map.clear();
  }

 private:
  struct Values {
    std::mutex mu;
    std::map<std::string, std::string> map;
  };
  std::shared_ptr<Values> values_;
};

// 2026-12-17 05:00:00 UTC.
inline constexpr long long kMorning = 1797483600;

inline constexpr const char* kElKey = "el-key-123";
inline constexpr const char* kSid = "AC0123456789";
inline constexpr const char* kToken = "tok/secret+";
inline constexpr const char* kOwned = "+15551234567";

struct SalesFixture : ::testing::Test {
  TempHome home{"qov-sales"};
  long long now = kMorning;
  sdk::ModuleContext ctx = [this] {
    sdk::ModuleContext c = sdk::standalone_context("core.assistant.phone_outreach", home.path());
    c.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
    return c;
  }();
  KeyStandIn keys;
  std::filesystem::path dir() const { return home.path() / "data" / "sales"; }

  std::string file(const std::string& name) const { return qov::fs::read_file(dir() / name).value(); }
  void put_file(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(dir());
    ASSERT_TRUE(qov::fs::write_file(dir() / name, text, 0600));
  }
};

// The fixture with the fake services running and every account key set to what they accept.
struct VoiceFixture : SalesFixture {
  FakeVoice voice{kElKey, kSid, kToken, {kOwned}};
  ScopedEnv eleven{"ELEVENLABS_BASE_URL", voice.base_url().c_str()};
  ScopedEnv twilio{"TWILIO_BASE_URL", voice.base_url().c_str()};
  ScopedEnv pricing{"TWILIO_PRICING_BASE_URL", voice.base_url().c_str()};
  ScopedEnv trusthub{"TWILIO_TRUSTHUB_BASE_URL", voice.base_url().c_str()};
  ScopedEnv lookup{"TWILIO_LOOKUP_BASE_URL", voice.base_url().c_str()};
  VoiceFixture() {
    keys.set("ELEVENLABS_API_KEY", kElKey);
    keys.set("TWILIO_ACCOUNT_SID", kSid);
    keys.set("TWILIO_AUTH_TOKEN", kToken);
    keys.set("TWILIO_PHONE_NUMBER", kOwned);
  }
};

}  // namespace qov::testing
