// An HTTP request as the host received it: what a route's handler may read beyond its parameters and body.
#pragma once

#include <map>
#include <string>

namespace sdk::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target before "?", not decoded
  std::string query;   // the target after "?", not decoded; empty when there is none
  std::map<std::string, std::string> headers;  // names in lower case; repeated headers joined with ", "
  std::string body;
  std::string peer;  // remote address
  int peer_port = 0;
  std::string local;  // the address the connection came in on
  int local_port = 0;

  // The header's value, or empty text.
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

}  // namespace sdk::http
