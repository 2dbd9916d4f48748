// Go's net/url escaping: path segments (space as %20, "/" escaped) and query components (space as "+"), their
// reverse, and url.Values with its sorted Encode.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace go {

// url.PathEscape: everything but letters, digits, "-_.~" and ":@&=+$" is %XX-escaped (so "/", ";", ",", "?" and
// the space are escaped).
std::string PathEscape(std::string_view s);
// url.QueryEscape: everything but letters, digits and "-_.~" is %XX-escaped, the space becomes "+".
std::string QueryEscape(std::string_view s);
// url.PathUnescape / url.QueryUnescape ("+" reads as a space only in a query). A bad escape fails with
// invalid URL escape "%zz".
qov::Result<std::string> PathUnescape(std::string_view s);
qov::Result<std::string> QueryUnescape(std::string_view s);

// url.Values: keys with lists of values; Encode gives "k=v&k2=v2" sorted by key, values of one key in the order
// they were added, each part query-escaped.
class Values {
 public:
  Values() = default;
  Values(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    for (const auto& [k, v] : pairs) Add(k, v);
  }

  void Add(const std::string& key, std::string value) { values_[key].push_back(std::move(value)); }
  void Set(const std::string& key, std::string value) { values_[key] = {std::move(value)}; }
  void Del(const std::string& key) { values_.erase(key); }
  // The first value of the key, or "".
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  bool empty() const { return values_.empty(); }
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

// url.ParseQuery: "a=1&b=2+3"; fails with the first bad escape (or a ";" separator, which Go refuses).
qov::Result<Values> ParseQuery(std::string_view query);

}  // namespace go
