// libqov_phone.so: every use of libphonenumber, behind the C interface of reader.h. Built with hidden visibility:
// the one function below is all the library exports.
#include "lib/phone/reader.h"

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <string>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

// The geocoder loads its tables once; its look-ups take their own lock.
const PhoneNumberOfflineGeocoder& geocoder() {
  static const PhoneNumberOfflineGeocoder* g = new PhoneNumberOfflineGeocoder();
  return *g;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qov_phone_read_international(const char* text, size_t size,
                                                                                    qov_phone_reading* out) {
  try {
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (util.Parse(std::string(text, size), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR) return 0;
    std::string e164;
    util.Format(number, PhoneNumberUtil::E164, &e164);
    const PhoneNumberUtil::PhoneNumberType type = util.GetNumberType(number);
    const std::string description = geocoder().GetDescriptionForNumber(number, icu::Locale("en"));
    out->country_code = number.country_code();
    out->known_type = type != PhoneNumberUtil::UNKNOWN ? 1 : 0;
    out->geographical = util.IsNumberGeographical(type, number.country_code()) ? 1 : 0;
    out->put_text(out->e164, e164.data(), e164.size());
    out->put_text(out->description, description.data(), description.size());
    return 1;
  } catch (...) {
    return -1;
  }
}
