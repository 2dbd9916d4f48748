// The process environment as Go's os package reads it.
#pragma once

#include <cstdlib>
#include <string>

namespace go {

// os.Getenv: the variable's value, or "" when it is not set.
inline std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace go
