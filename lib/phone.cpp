#include "lib/phone.h"

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

namespace qov::phone {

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

std::optional<Reading> read_international(std::string_view text) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  if (util.Parse(std::string(text), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
  Reading r;
  util.Format(number, PhoneNumberUtil::E164, &r.e164);
  r.country_code = number.country_code();
  const PhoneNumberUtil::PhoneNumberType type = util.GetNumberType(number);
  r.known_type = type != PhoneNumberUtil::UNKNOWN;
  r.geographical = util.IsNumberGeographical(type, number.country_code());
  r.description = geocoder().GetDescriptionForNumber(number, icu::Locale("en"));
  return r;
}

}  // namespace qov::phone
