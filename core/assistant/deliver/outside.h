// How the delivery reaches the modules it hands work to: found by name at each call, so that a test or another
// build may register its own; and callbacks lent to them under names of their own for the length of one call.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "core/assistant/deliver/delivery.h"
#include "lib/json_fwd.h"

namespace core::assistant::deliver {

// Calls `function` of the module `module` with positional values and keywords. ModuleNotFoundError when the
// module is not loaded.
qov::Json call_outside(const std::string& module, const std::string& function, qov::Json positional,
                       qov::Json keywords = qov::Json::object());

// Ends a stopped delivery between two steps.
inline void check_stop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw DeliveryStopped();
}

// The delivery's publish callback and checklist registered under fresh names while the object lives:
// `publish()` is {"module", "function"} or null, `steps()` {"module"} or null.
class LentCallbacks {
 public:
  LentCallbacks(const Publish& publish, Steps* steps);
  ~LentCallbacks();
  LentCallbacks(const LentCallbacks&) = delete;
  LentCallbacks& operator=(const LentCallbacks&) = delete;
  qov::Json publish() const;
  qov::Json steps() const;

 private:
  std::string module_;
  bool publish_ = false;
  bool steps_ = false;
};

}  // namespace core::assistant::deliver
