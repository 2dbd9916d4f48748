/*
 * Keeps each user key in its own file, keys/<name>.key under the runtime home, and resolves which
 * key to use, preferring a non-blank stored file over an environment variable. Every function goes
 * through key_file, so all of them refuse the same names; stored_keys reads file names only, never
 * contents.
 */
#include "core/byok/byok.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::byok {

namespace {

constexpr const char* KEY_SUFFIX = ".key";

std::filesystem::path keys_dir(const std::filesystem::path& home) { return home / "keys"; }

}  // namespace

std::filesystem::path key_file(const std::filesystem::path& runtime_home, const std::string& config_key) {
  // Allows 1 to 64 characters, the first a letter, digit or underscore; the ".." check also
  // rejects names like "a..b". Example: "openai_api_key" gives keys/openai_api_key.key, while
  // ".env" and "../x" fail the pattern.
  if (!py::re::fullmatch(R"([A-Za-z0-9_][A-Za-z0-9_.\-]{0,63})", config_key) ||
      config_key.find("..") != std::string::npos) {
    throw py::ValueError("not a key name: " + py::repr_str(config_key));
  }
  return keys_dir(runtime_home) / (config_key + KEY_SUFFIX);
}

std::string resolve_key(const std::filesystem::path& runtime_home, const std::string& env,
                        const std::optional<std::string>& config_key) {
  if (config_key && !config_key->empty()) {
    const auto file = key_file(runtime_home, *config_key);
    std::error_code ec;
    // An error while checking counts as no file; a file that is blank after stripping also falls
    // through to env.
    if (std::filesystem::exists(file, ec)) {
      auto text = qov::fs::read_file(file);
      if (!text.ok()) throw py::OSError("the stored key " + py::repr_str(*config_key) + " cannot be read");
      std::string value = py::strip(*text);
      if (!value.empty()) return value;
    }
  }
  if (env.empty()) return "";
  const char* v = std::getenv(env.c_str());
  return v ? py::strip(v) : std::string();
}

std::string resolve_key(const sdk::ModuleContext& ctx, const std::string& env,
                        const std::optional<std::string>& config_key) {
  return resolve_key(ctx.runtime_home, env, config_key);
}

bool platform_fallback_allowed() {
  const char* v = std::getenv("QOV_PLATFORM_KEYS");
  if (v == nullptr) return false;
  // Trimmed and lower-cased: " TRUE " enables the fallback, "on" does not.
  const std::string s = py::lower(py::strip(v));
  return s == "1" || s == "true" || s == "yes";
}

void set_key(const sdk::ModuleContext& ctx, const std::string& config_key, const std::string& value) {
  // Checked first, so an invalid name throws even for a blank value.
  const auto file = key_file(ctx.runtime_home, config_key);
  const std::string v = py::strip(value);
  if (v.empty()) {
    delete_key(ctx, config_key);
    return;
  }
  auto st = qov::fs::write_secret(file, v);
  if (!st.ok()) throw py::OSError("the key " + py::repr_str(config_key) + " could not be stored");
}

bool delete_key(const sdk::ModuleContext& ctx, const std::string& config_key) {
  const auto file = key_file(ctx.runtime_home, config_key);
  std::error_code ec;
  // Never throws: false when no file was there or it could not be removed.
  return std::filesystem::remove(file, ec);
}

std::vector<std::string> stored_keys(const sdk::ModuleContext& ctx) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(keys_dir(ctx.runtime_home), ec)) {
    const std::string name = entry.path().filename().string();
    // Skips a file named just ".key", whose key name would be empty; 4 is the length of
    // KEY_SUFFIX.
    if (!entry.is_regular_file() || name.size() <= 4 || !name.ends_with(KEY_SUFFIX)) continue;
    out.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace core::byok
