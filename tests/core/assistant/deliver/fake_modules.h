// Stand-ins for the modules a delivery hands work to, registered in the process registry for the life of the object
// and removed again (a test's own answers, and a record of every call they got).
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/registry.h"

namespace core::assistant::deliver::testing {

class FakeModules {
 public:
  using Answer = std::function<qov::Json(const sdk::Args&)>;
  FakeModules() = default;
  ~FakeModules() {
    for (const auto& [m, f] : names_) sdk::Registry::instance().remove(m, f);
  }
  FakeModules(const FakeModules&) = delete;
  FakeModules& operator=(const FakeModules&) = delete;

  // Registers `module.function`; each call is recorded as {"fn": "module.function", "args": [...], "kw": {...}}.
  void add(const std::string& module, const std::string& function, Answer answer) {
    names_.emplace_back(module, function);
    const std::string fn = module + "." + function;
    sdk::Registry::instance().add(module, function, [this, fn, answer](const sdk::Args& a) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back(qov::Json{{"fn", fn}, {"args", a.positional}, {"kw", a.keywords}});
      }
      return answer(a);
    });
  }
  void answer(const std::string& module, const std::string& function, qov::Json value) {
    add(module, function, [value](const sdk::Args&) { return value; });
  }

  qov::Json calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The calls of one function, in order.
  qov::Json calls_of(const std::string& fn) const {
    std::lock_guard lock(mu_);
    qov::Json out = qov::Json::array();
    for (const auto& c : calls_) {
      if (c["fn"] == fn) out.push_back(c);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  qov::Json calls_ = qov::Json::array();
  std::vector<std::pair<std::string, std::string>> names_;
};

}  // namespace core::assistant::deliver::testing
