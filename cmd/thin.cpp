/*
 * Implements the Input helpers used by thin rows: bounded argument access, identifier parsing that
 * records the id for the printer, and request bodies built from flags. It also builds the client
 * lazily once per run and wraps failed calls with the row's sentence. add registers the rows on
 * the parent.
 */
#include "cmd/thin.h"

#include "cmd/root.h"
#include "lib/go/fmt.h"
#include "lib/go/strconv.h"

namespace qov::cmd::thin {
namespace {

Json flag_json(const FlagValue& v) {
  return std::visit(
      [](const auto& x) -> Json {
        // Durations are sent as a nanosecond count: 30m becomes 1800000000000.
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::chrono::nanoseconds>) return Json(x.count());
        else return Json(x);
      },
      v);
}

bool flag_empty(const FlagValue& v) {
  return std::visit(
      [](const auto& x) -> bool {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::string> || std::is_same_v<X, std::vector<std::string>>) {
          return x.empty();
        } else {
          // Non-string values count as empty when they equal their default value: 0, false or a
          // zero duration.
          return x == X{};
        }
      },
      v);
}

}  // namespace

const std::string& Input::arg(size_t i) const {
  // A static empty string keeps the returned reference valid for indexes past the end.
  static const std::string kNone;
  return i < args_.size() ? args_[i] : kNone;
}

Result<int64_t> Input::whole_id(size_t i, std::string_view sentence) {
  auto n = go::Atoi(arg(i));
  if (!n) return Error(go::Sprintf(sentence, arg(i)));
  // id_ is set only on success, so a failed parse leaves the previous id in place.
  id_ = *n;
  return *n;
}

Result<int64_t> Input::leading_id(size_t i, std::string_view sentence) {
  auto n = go::LeadingInt(arg(i));
  if (!n) return Error(go::Sprintf(sentence, arg(i)));
  id_ = *n;
  return *n;
}

Json Input::changed_fields(std::initializer_list<FlagKey> fields) const {
  Json body = Json::object();
  for (const FlagKey& f : fields) {
    const Flag* flag = std::as_const(command_).flag(f.flag);
    // Names with no matching flag are skipped rather than sent.
    if (flag != nullptr && flag->changed()) body[std::string(f.key)] = flag_json(flag->value());
  }
  return body;
}

Json Input::nonempty_fields(std::initializer_list<FlagKey> fields) const {
  Json body = Json::object();
  for (const FlagKey& f : fields) {
    const Flag* flag = std::as_const(command_).flag(f.flag);
    if (flag != nullptr && !flag_empty(flag->value())) body[std::string(f.key)] = flag_json(flag->value());
  }
  return body;
}

Result<api::Client> Input::client() {
  // Only a built client is kept; a configuration error is returned again on each call.
  if (!client_) {
    auto cfg = buildConfig();
    if (!cfg) return cfg.error();
    client_ = api::Client::New(cfg->BaseURL()).WithTimeout(timeout_);
  }
  return *client_;
}

Error Input::failed(const Error& cause) const {
  // With no fails sentence, the cause is returned unwrapped.
  if (fails_.empty()) return cause;
  return Error::wrap(fails_, cause);
}

Command& add(Command& parent, std::initializer_list<Spec> rows) {
  for (const Spec& row : rows) parent.add(row);
  return parent;
}

}  // namespace qov::cmd::thin
