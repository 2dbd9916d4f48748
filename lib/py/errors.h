// Python-named exceptions. Server modules throw these where the behaviour they reproduce raises, and the
// host reports them under their Python name ({"error": {"type": "ValueError", "message": ...}}).
#pragma once

#include <stdexcept>
#include <string>

namespace py {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The Python class name shown in outputs ("ValueError").
  virtual const char* type() const noexcept { return "Exception"; }
};

#define QOV_PY_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    const char* type() const noexcept override { return #Name; }       \
  };

QOV_PY_EXCEPTION(ValueError, Exception)
QOV_PY_EXCEPTION(TypeError, Exception)
QOV_PY_EXCEPTION(KeyError, Exception)
QOV_PY_EXCEPTION(RuntimeError, Exception)
QOV_PY_EXCEPTION(OSError, Exception)
QOV_PY_EXCEPTION(FileNotFoundError, OSError)
QOV_PY_EXCEPTION(PermissionError, OSError)
QOV_PY_EXCEPTION(TimeoutError, OSError)
QOV_PY_EXCEPTION(NotImplementedError, RuntimeError)

#undef QOV_PY_EXCEPTION

}  // namespace py
