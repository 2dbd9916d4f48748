// core.components — the large optional components Qov downloads into its runtime home ("Get ready"), and where each
// one lives.
#pragma once

#include <filesystem>
#include <string>

namespace sdk {
struct Module;
}

namespace core::components {

// The environment of the local picture maker: <runtime home>/components/mflux. The maker is installed when
// bin/mflux-generate exists under it.
std::string MFLUX_VENV(const std::filesystem::path& runtime_home);

sdk::Module module();

}  // namespace core::components
