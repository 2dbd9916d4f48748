// The interface of libqov_tz.so, the one library that links libdate-tz (a C++ library: with it at start, a program
// needs the shared libstdc++ and binds its symbols). lib/tz.cpp opens it on the first zone looked up.
//
// The interface is plain C so that nothing of the library's C++ types crosses it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// One wall-clock reading in a zone (see lib/tz.h).
struct qov_tz_reading {
  int year, month, day, hour, minute, second;
  int weekday;    // Monday is 0
  int utcoffset;  // seconds east of UTC
};

// What a call tells: done, no zone by that name, a day the month does not have, or another failure (its text in the
// caller's `error`, cut to `error_size` bytes with its terminating NUL).
enum { QOV_TZ_DONE = 1, QOV_TZ_NO_ZONE = 0, QOV_TZ_BAD_DAY = 2, QOV_TZ_FAILED = -1 };

// The reading of `unix_seconds` in the zone named by `zone` (`size` bytes).
typedef int (*qov_tz_local_fn)(const char* zone, size_t size, int64_t unix_seconds, qov_tz_reading* out,
                               char* error, size_t error_size);

// For a wall time in the zone: the offset its clocks use then (chosen as lib/tz.h's offset_for says) and the wall
// time's seconds since 1970-01-01 00:00 of the same clocks.
typedef int (*qov_tz_offset_fn)(const char* zone, size_t size, int year, int month, int day, int hour, int minute,
                                int second, int* offset, int64_t* wall_seconds, char* error, size_t error_size);

}  // extern "C"

#define QOV_TZ_LIBRARY "libqov_tz.so"
#define QOV_TZ_LOCAL "qov_tz_local"
#define QOV_TZ_OFFSET "qov_tz_offset"
