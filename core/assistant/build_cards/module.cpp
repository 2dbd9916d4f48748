#include "core/assistant/build_cards/build_cards.h"
#include "sdk/module.h"

namespace core::assistant::build_cards {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.build_cards",
          {
              def("vertical_of",
                  [](const std::string& prompt, const std::optional<std::string>& module) {
                    return vertical_of(prompt, module);
                  },
                  arg("prompt"), arg("module") = nullptr),
              def("_fold", [](const std::string& s) { return _fold(s); }, arg("s")),
              def("_names_a_thing", [](const std::string& prompt) { return _names_a_thing(prompt); },
                  arg("prompt")),
              def("_asks_how", [](const std::string& t, const std::string& prompt) { return _asks_how(t, prompt); },
                  arg("t"), arg("prompt")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::build_cards
