// An HTTP refusal raised by a server module or a route guard (the web framework's HTTPException).
// The host turns it into the answer's status, and into a `problem` when `problem` is set.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {

class HTTPException : public py::Exception {
 public:
  HTTPException(int status_code, qov::Json detail, qov::Json problem = nullptr)
      : py::Exception(detail.is_string() ? detail.get<std::string>() : detail.dump()),
        status_code(status_code),
        detail(std::move(detail)),
        problem(std::move(problem)) {}
  const char* type() const noexcept override { return "HTTPException"; }

  int status_code;
  qov::Json detail;   // the framework's `detail` field
  qov::Json problem;  // {kind, title, hint, action, detail} or null
};

}  // namespace sdk
