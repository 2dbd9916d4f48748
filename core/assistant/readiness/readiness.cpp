/*
 * Lists the module ids that carry a readiness declaration, in a fixed order built once, and
 * reports each module of MODULES whose id is absent from that list, in catalogue order, using a
 * set built on the first call.
 */
#include "core/assistant/readiness/readiness.h"

#include <set>

#include "core/assistant/modules/modules.h"

namespace core::assistant::readiness {

const std::vector<std::string>& declared_modules() {
  static const std::vector<std::string> ids = {
      "gamedev", "media", "growth", "persona", "store", "deploy", "app",   "web",   "code",     "backend",
      "retention", "ads", "analytics", "billing", "flows", "team", "agents", "voice", "settings",
  };
  return ids;
}

std::vector<std::string> undeclared_modules() {
  static const std::set<std::string> declared(declared_modules().begin(), declared_modules().end());
  std::vector<std::string> out;
  for (const auto& m : modules::MODULES()) {
    if (declared.count(m.id()) == 0) out.push_back(m.id());
  }
  return out;
}

}  // namespace core::assistant::readiness
