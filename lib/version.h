// Version stamp baked in at configure time.
#pragma once

namespace qov {
extern const char* const kVersion;    // "0.1.0"
extern const char* const kCommit;     // short commit id, or "unknown"
extern const char* const kBuildDate;  // UTC, RFC 3339
}  // namespace qov
