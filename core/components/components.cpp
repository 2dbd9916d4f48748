/*
 * Builds the mflux environment path by joining components/mflux onto the given runtime home.
 */
#include "core/components/components.h"

namespace core::components {

std::string MFLUX_VENV(const std::filesystem::path& runtime_home) {
  return (runtime_home / "components" / "mflux").string();
}

}  // namespace core::components
