#include "core/assistant/phone_outreach/phone_outreach.h"
#include "sdk/module.h"

namespace core::assistant::phone_outreach {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.phone_outreach",
          {
              def("asks_for_sales_agent", [](const std::string& prompt) { return asks_for_sales_agent(prompt); },
                  arg("prompt")),
              def("consent_text", [](const std::string& business) { return consent_text(business); },
                  arg("business")),
              def("CALLME_COLUMNS",
                  [] {
                    qov::Json out = qov::Json::object();
                    for (const auto& [name, type] : CALLME_COLUMNS) out[std::string(name)] = type;
                    return out;
                  }),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::phone_outreach
