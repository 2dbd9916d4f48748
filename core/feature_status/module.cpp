/*
 * Registers the feature_status functions as the module "core.feature_status", with their argument
 * names, keyword-only flags and defaults, and attaches the routes factory. The ArgTraits
 * specialisation lets a FeatureUnavailable arrive as JSON, so http_error can be called through the
 * registry. Functions returning types the registry cannot carry are wrapped: the unlocked set
 * becomes a list, and gate runs its guard at once instead of returning it.
 */
#include "core/auth/session_arg.h"
#include "core/feature_status/feature_status.h"
#include "sdk/module.h"

// A refusal crosses the registry as its fields {key, status_code, detail}.
template <>
struct sdk::ArgTraits<core::feature_status::FeatureUnavailable> {
  using Holder = std::optional<core::feature_status::FeatureUnavailable>;
  // The argument must be an object with a string key, an integer status_code and a string detail,
  // e.g. {"key":"share_link","status_code":501,"detail":"..."}. Anything else is rejected through
  // raise_argument_type.
  static Holder from(const qov::Json& exc, const std::string& name) {
    if (!exc.is_object() || !exc.value("key", qov::Json()).is_string() ||
        !exc.value("status_code", qov::Json()).is_number_integer() || !exc.value("detail", qov::Json()).is_string()) {
      raise_argument_type(name, "FeatureUnavailable", exc);
    }
    return core::feature_status::FeatureUnavailable(exc["key"].get<std::string>(), exc["status_code"].get<int>(),
                                                    exc["detail"].get<std::string>());
  }
  // from either returns a filled holder or raises, so dereferencing here is only reached with a
  // value.
  static const core::feature_status::FeatureUnavailable& get(const Holder& h) { return *h; }
};

namespace core::feature_status {

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.feature_status",
          {
              def("status_of", &status_of, arg("key")),
              def("dev_tools_enabled", &dev_tools_enabled),
              def("_env_unlocked",
                  [] {
                    // A std::set iterates in sorted order, so the list comes back sorted and
                    // without duplicates.
                    const std::set<std::string> keys = _env_unlocked();
                    return std::vector<std::string>(keys.begin(), keys.end());
                  }),
              def("public_registry", &public_registry, sdk::kw_only(), arg("is_owner") = false),
              def("require_available", &require_available, arg("key")),
              def("is_owner_user", &is_owner_user, arg("db") = nullptr),
              def("require_owner", &require_owner, arg("db") = nullptr),
              def("problem_for", &problem_for, arg("status_code"), arg("detail")),
              def("http_error", &http_error, arg("exc")),
              // The guard itself cannot cross the registry; `gate` here runs the guard of `key` once.
              def("gate", [](const std::string& key) { gate(key)(); }, arg("key")),
          },
          routes,
          nullptr};
}

}  // namespace core::feature_status
