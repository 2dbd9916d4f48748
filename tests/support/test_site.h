// A small web site for tests of checks that fetch pages: canned answers per path (status, headers, body), over plain
// HTTP or TLS with a certificate of a test authority whose end date the test chooses. It listens on an address and
// port the test picks (port 0: a free one) and serves on its own thread until it is destroyed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qov::testing {

// A certificate and its key (PEM).
struct TestCert {
  std::string cert_pem, key_pem;
};

// A test certificate authority: its own certificate, and leaf certificates it signs.
class TestCa {
 public:
  TestCa();
  const std::string& pem() const { return ca_.cert_pem; }
  // A certificate for `ip` (an IP address, also its subject alternative name) that ends `seconds_left` from now.
  TestCert leaf(const std::string& ip, long seconds_left) const;

 private:
  TestCert ca_;
};

struct Page {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

class TestSite {
 public:
  // Throws std::system_error when the address and port cannot be bound (a port below 1024 without the right).
  TestSite(const std::string& address, int port, std::optional<TestCert> tls = std::nullopt);
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  void set(const std::string& path, Page page);
  int port() const { return port_; }
  // "http://address:port" or "https://address:port".
  std::string base() const;
  // How many requests reached the site.
  int hits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace qov::testing
