/*
 * Reads role pins from QOV_MODEL_OVERRIDES, where entries are split on ";" and each has the form
 * role=provider/model with blanks around every part stripped; the environment is read again on
 * each call.
 */
#include "core/model_overrides/model_overrides.h"

#include <cstdlib>

#include "lib/py/str.h"

namespace core::model_overrides {

std::optional<std::pair<std::string, std::string>> get_override(const std::string& role) {
  const char* v = std::getenv("QOV_MODEL_OVERRIDES");
  if (v == nullptr) return std::nullopt;
  for (const auto& entry : py::split(v, ";")) {
    auto eq = entry.find('=');
    // Entries without "=" or for another role are skipped; the first usable entry for the role
    // wins, and later duplicates are ignored.
    if (eq == std::string::npos || py::strip(entry.substr(0, eq)) != role) continue;
    std::string pair = py::strip(entry.substr(eq + 1));
    // Only the first "/" splits the pair, so a model id may itself contain slashes.
    auto slash = pair.find('/');
    if (slash == std::string::npos) continue;
    std::string provider = py::strip(pair.substr(0, slash));
    std::string model = py::strip(pair.substr(slash + 1));
    if (provider.empty() || model.empty()) continue;
    return std::make_pair(provider, model);
  }
  return std::nullopt;
}

}  // namespace core::model_overrides
