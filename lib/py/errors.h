// Python-named exceptions. Server modules throw these where the behaviour they reproduce raises, and the
// host reports them under their Python name ({"error": {"type": "ValueError", "message": ...}}).
// The hierarchy follows Python's (FileNotFoundError is an OSError, KeyError a LookupError, UnicodeDecodeError a
// ValueError), so a handler written for the base catches what Python's would. Python shows a KeyError as the
// repr of its key: throw py::KeyError(py::repr_str(key)) where an output shows str(e).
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
QOV_PY_EXCEPTION(LookupError, Exception)
QOV_PY_EXCEPTION(KeyError, LookupError)
QOV_PY_EXCEPTION(IndexError, LookupError)
QOV_PY_EXCEPTION(AttributeError, Exception)
QOV_PY_EXCEPTION(ArithmeticError, Exception)
QOV_PY_EXCEPTION(OverflowError, ArithmeticError)
QOV_PY_EXCEPTION(ZeroDivisionError, ArithmeticError)
QOV_PY_EXCEPTION(UnicodeError, ValueError)
QOV_PY_EXCEPTION(UnicodeDecodeError, UnicodeError)
QOV_PY_EXCEPTION(UnicodeEncodeError, UnicodeError)
QOV_PY_EXCEPTION(RuntimeError, Exception)
QOV_PY_EXCEPTION(RecursionError, RuntimeError)
QOV_PY_EXCEPTION(OSError, Exception)
QOV_PY_EXCEPTION(FileNotFoundError, OSError)
QOV_PY_EXCEPTION(PermissionError, OSError)
QOV_PY_EXCEPTION(FileExistsError, OSError)
QOV_PY_EXCEPTION(IsADirectoryError, OSError)
QOV_PY_EXCEPTION(NotADirectoryError, OSError)
QOV_PY_EXCEPTION(TimeoutError, OSError)
QOV_PY_EXCEPTION(NotImplementedError, RuntimeError)
QOV_PY_EXCEPTION(ImportError, Exception)
QOV_PY_EXCEPTION(ModuleNotFoundError, ImportError)

#undef QOV_PY_EXCEPTION

// "ValueError: bad input", as Python prints an uncaught exception's last line (just the name when the message is
// empty).
inline std::string describe(const Exception& e) {
  std::string out = e.type();
  if (*e.what() != '\0') {
    out += ": ";
    out += e.what();
  }
  return out;
}

}  // namespace py
