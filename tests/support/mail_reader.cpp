/*
 * Hands a raw mail on standard input to a Python script run by /usr/bin/python3 and parses the
 * JSON the script prints. The script keeps each header's first value and only the first From
 * address, skips multipart containers when listing parts, and names the class of every parsing
 * defect found in any part.
 */
#include "tests/support/mail_reader.h"

#include <stdexcept>

#include "lib/process.h"

namespace qov::testing {

namespace {

constexpr const char* kReader = R"PY(
import email, email.policy, json, sys
from email.headerregistry import Address
raw = sys.stdin.buffer.read()
m = email.message_from_bytes(raw, policy=email.policy.default)
headers = {}
for name, value in m.items():
    headers.setdefault(name, str(value))
frm = m["From"]
addrs = frm.addresses if frm is not None else ()
parts = []
for p in m.walk():
    if p.is_multipart():
        continue
    parts.append({"type": p.get_content_type(), "charset": p.get_content_charset(), "text": p.get_content()})
defects = [type(d).__name__ for p in m.walk() for d in p.defects]
print(json.dumps({
    "headers": headers,
    "from_name": addrs[0].display_name if addrs else None,
    "from_addr": addrs[0].addr_spec if addrs else None,
    "content_type": m.get_content_type(),
    "parts": parts,
    "defects": defects,
}))
)PY";

}  // namespace

qov::Json read_mail(const std::string& raw) {
  proc::Options o;
  o.argv = {"/usr/bin/python3", "-c", kReader};
  o.input = raw;
  o.timeout = std::chrono::seconds(120);
  auto r = proc::run(o);
  // A launch failure or a non-zero exit throws. The message carries Python's stderr or the launch
  // error's text.
  if (!r || r->exit_code != 0) {
    throw std::runtime_error("python3 could not read the mail: " + (r ? r->err : r.error().message()));
  }
  // Parsed strictly, so output that is not JSON throws.
  return qov::Json::parse(r->out);
}

}  // namespace qov::testing
