// A raw mail message read back by Python's own `email` package (Debian's python3, policy "default"), as a mail
// client would show it: the decoded headers, the From address split into its display name and address, and each
// leaf part's type, charset and decoded text.
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace qov::testing {

// {"headers": {name: decoded value} (the first of each name), "from_name", "from_addr", "content_type",
//  "parts": [{"type", "charset", "text"}], "defects": [text]}. Throws std::runtime_error when python3 fails.
qov::Json read_mail(const std::string& raw);

}  // namespace qov::testing
