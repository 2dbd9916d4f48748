/*
 * Turns text into a Reading through the one C function of libqov_phone.so, looked up on the first
 * read and kept in a function-local static; the library fills the numbers and writes both texts
 * into the Reading's strings through put_text.
 */
#include "lib/phone.h"

#include <stdexcept>
#include <string>

#include "lib/lazy_libs.h"
#include "lib/phone/reader.h"

namespace qov::phone {

namespace {

// Opens the library on the first read.
qov_phone_read_international_fn reader() {
  static const auto fn = reinterpret_cast<qov_phone_read_international_fn>(qov::lazy::own_library_function(
      QOV_PHONE_LIBRARY, QOV_PHONE_READ_INTERNATIONAL, "phone numbers cannot be read"));
  return fn;
}

void put_text(void* target, const char* data, size_t size) { static_cast<std::string*>(target)->assign(data, size); }

}  // namespace

std::optional<Reading> read_international(std::string_view text) {
  Reading r;
  qov_phone_reading out{0, 0, 0, &r.e164, &r.description, &put_text};
  const int read = reader()(text.data(), text.size(), &out);
  // A negative result is a library failure; 0 only means the text is no number.
  if (read < 0) throw std::runtime_error("the phone-number library failed to read a number");
  if (read == 0) return std::nullopt;
  r.country_code = out.country_code;
  r.known_type = out.known_type != 0;
  r.geographical = out.geographical != 0;
  return r;
}

}  // namespace qov::phone
