#include "lib/phone.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/fs.h"
#include "lib/phone/reader.h"

namespace qov::phone {

namespace {

// Where the library is looked for: beside the program (a release archive's bin/<os>-<arch>/), then in lib/qov/
// beside the program's folder (the build tree, whose test programs sit in tests/, and an installed prefix).
std::vector<std::filesystem::path> library_candidates() {
  const std::filesystem::path program = qov::fs::own_program();
  if (program.empty()) return {};
  const std::filesystem::path dir = program.parent_path();
  return {dir / QOV_PHONE_LIBRARY, dir.parent_path() / "lib" / "qov" / QOV_PHONE_LIBRARY};
}

// Opens the library on the first read. A program that cannot find it stops with the reason, as it does when a
// library it links is missing.
qov_phone_read_international_fn reader() {
  static const qov_phone_read_international_fn fn = [] {
    std::string tried;
    for (const std::filesystem::path& path : library_candidates()) {
      if (!qov::fs::exists(path)) {
        tried += (tried.empty() ? "" : ", ") + path.string();
        continue;
      }
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        std::fprintf(stderr, "phone numbers cannot be read: %s\n", ::dlerror());
        std::_Exit(127);
      }
      void* read = ::dlsym(handle, QOV_PHONE_READ_INTERNATIONAL);
      if (read == nullptr) {
        std::fprintf(stderr, "phone numbers cannot be read: %s has no %s\n", path.c_str(), QOV_PHONE_READ_INTERNATIONAL);
        std::_Exit(127);
      }
      return reinterpret_cast<qov_phone_read_international_fn>(read);
    }
    std::fprintf(stderr, "phone numbers cannot be read: %s is not installed (looked for %s)\n", QOV_PHONE_LIBRARY,
                 tried.empty() ? "the program's own file" : tried.c_str());
    std::_Exit(127);
  }();
  return fn;
}

void put_text(void* target, const char* data, size_t size) { static_cast<std::string*>(target)->assign(data, size); }

}  // namespace

std::optional<Reading> read_international(std::string_view text) {
  Reading r;
  qov_phone_reading out{0, 0, 0, &r.e164, &r.description, &put_text};
  const int read = reader()(text.data(), text.size(), &out);
  if (read < 0) throw std::runtime_error("the phone-number library failed to read a number");
  if (read == 0) return std::nullopt;
  r.country_code = out.country_code;
  r.known_type = out.known_type != 0;
  r.geographical = out.geographical != 0;
  return r;
}

}  // namespace qov::phone
