// libqov_tz.so: every use of libdate-tz, behind the C interface of zones.h. Built with hidden visibility: the two
// functions below are all the library exports.
#include "lib/tz/zones.h"

#include <date/tz.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// Null when the database holds no zone by that name (or cannot be read).
const date::time_zone* zone_of(const char* name, size_t size) {
  // locate_zone reports an unknown name by throwing std::runtime_error; that case is turned into
  // null here, and any other exception goes on to the caller's catch.
  try {
    return date::locate_zone(std::string(name, size));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// Builds the zone-free wall time from its fields. Only the date is checked: the hour, minute and
// second are simply added, so hour 24 of 1 March reads as 00:00 on 2 March.
bool wall(int year, int month, int day, int hour, int minute, int second, date::local_seconds* out) {
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Rejects impossible dates such as month 13 or 31 April, which callers report as QOV_TZ_BAD_DAY.
  if (!ymd.ok()) return false;
  *out = date::local_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
  return true;
}

// Copies the exception's text into the caller's buffer, cut to fit, so that no C++ exception
// crosses the C interface.
int failed(const std::exception& e, char* error, size_t error_size) {
  if (error_size > 0) std::snprintf(error, error_size, "%s", e.what());
  return QOV_TZ_FAILED;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qov_tz_local(const char* zone, size_t size, int64_t unix_seconds,
                                                                    qov_tz_reading* out, char* error,
                                                                    size_t error_size) {
  try {
    const date::time_zone* z = zone_of(zone, size);
    if (z == nullptr) return QOV_TZ_NO_ZONE;
    // The wall reading is the Unix time plus the offset in force at that instant. For example, 0
    // in a zone at +3600 reads 1970-01-01 01:00:00.
    const date::sys_seconds at{std::chrono::seconds{unix_seconds}};
    const date::sys_info info = z->get_info(at);
    const date::local_seconds wall_time{at.time_since_epoch() + info.offset};
    // floor rather than truncation, so a moment before 1970 falls on the previous day instead of
    // rounding toward zero.
    const date::local_days day = date::floor<date::days>(wall_time);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> hms{wall_time - day};
    out->year = static_cast<int>(ymd.year());
    out->month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out->day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    out->hour = static_cast<int>(hms.hours().count());
    out->minute = static_cast<int>(hms.minutes().count());
    out->second = static_cast<int>(hms.seconds().count());
    // c_encoding counts Sunday as 0; adding 6 modulo 7 makes Monday 0, so Sunday (0) becomes 6 and
    // Monday (1) becomes 0.
    out->weekday = static_cast<int>((date::weekday{day}.c_encoding() + 6) % 7);
    out->utcoffset = static_cast<int>(info.offset.count());
    return QOV_TZ_DONE;
  } catch (const std::exception& e) {
    return failed(e, error, error_size);
  }
}

extern "C" __attribute__((visibility("default"))) int qov_tz_offset(const char* zone, size_t size, int year, int month,
                                                                     int day, int hour, int minute, int second,
                                                                     int* offset, int64_t* wall_seconds, char* error,
                                                                     size_t error_size) {
  try {
    const date::time_zone* z = zone_of(zone, size);
    if (z == nullptr) return QOV_TZ_NO_ZONE;
    // Left unset here; wall fills it in before any read.
    date::local_seconds at;
    if (!wall(year, month, day, hour, minute, second, &at)) return QOV_TZ_BAD_DAY;
    const date::local_info info = z->get_info(at);
    // Unique, ambiguous or skipped: `first` is the offset in force before any change, which is the reading of fold 0.
    *offset = static_cast<int>(info.first.offset.count());
    *wall_seconds = at.time_since_epoch().count();
    return QOV_TZ_DONE;
  } catch (const std::exception& e) {
    return failed(e, error, error_size);
  }
}
