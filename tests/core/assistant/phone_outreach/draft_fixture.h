// What the drafting tests share: the sales fixture with the watchers' real `_ask_model` reachable by name and pointed
// at a fake model provider (a Claude key set, the owner vault empty).
#pragma once

#include <string>

#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/watchers/watchers.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/fake_provider.h"

namespace qov::testing {

// A function of a neighbour module, registered by name while the object lives.
class NamedStandIn {
 public:
  NamedStandIn(std::string module, std::string function, sdk::Function fn)
      : module_(std::move(module)), function_(std::move(function)) {
    sdk::Registry::instance().add(module_, function_, std::move(fn));
  }
  ~NamedStandIn() { sdk::Registry::instance().remove(module_, function_); }
  NamedStandIn(const NamedStandIn&) = delete;
  NamedStandIn& operator=(const NamedStandIn&) = delete;

 private:
  std::string module_, function_;
};

struct DraftFixture : SalesFixture {
  FakeProvider model;
  ProviderEnv providers{home.dir(), &model};
  ScopedEnv claude{"ANTHROPIC_API_KEY", "sk-claude-test"};
  NamedStandIn vault{"core.owner_vault", "secret", [](const sdk::Args&) { return qov::Json(nullptr); }};
  NamedStandIn ask{"core.assistant.watchers", "_ask_model", [this](const sdk::Args& a) -> qov::Json {
                     return core::assistant::watchers::_ask_model(ctx, a.positional.at(0).get<std::string>(),
                                                                  a.positional.at(1).get<int64_t>());
                   }};

  // The prompts the model was sent, in order.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const qov::Json& body : model.bodies(FakeProvider::kMessages)) out.push_back(FakeProvider::last_user_text(body));
    return out;
  }
};

}  // namespace qov::testing
