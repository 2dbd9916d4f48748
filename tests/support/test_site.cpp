/*
 * Makes throwaway certificates with OpenSSL and serves canned pages with Boost.Beast on a
 * background thread. make_signed creates a fresh P-256 key and certificate, self-signed when no
 * issuer is given; TestCa keeps its own pair as PEM and parses it again in leaf() to sign each
 * leaf. TestSite binds and listens in its constructor, then Impl::run accepts one connection at a
 * time, wraps it in TLS when a certificate was given, answers one request from the page map and
 * closes it. set() and the serving thread share that map under a mutex. The destructor shuts down
 * the listening socket so the blocking accept fails and the thread can be joined.
 */
#include "tests/support/test_site.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <utility>

namespace qov::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
// before the BIO is freed.
std::string pem_of(const std::function<void(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// A certificate signed by `issuer_key` (itself when null) under `issuer_name`.
TestCert make_signed(const std::string& cn, const std::string& san, long seconds_left, bool ca, EVP_PKEY* issuer_key,
                     X509* issuer) {
  // Each call makes a new key; the process-wide atomic counter gives every certificate made in the
  // process its own serial, starting at 1.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // Version field 2 is X.509 v3, needed for the extensions added below.
  X509_set_version(x, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Valid from an hour ago, so it is valid at once; a negative seconds_left gives a certificate
  // that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), seconds_left);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // With no issuer the subject name is also the issuer name, which makes the certificate
  // self-signed.
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  // The authority gets critical CA:TRUE and key usage for signing certificates and CRLs, while a
  // leaf gets CA:FALSE. The subject alternative name is added only when given, and the authority
  // passes none.
  std::vector<std::pair<int, std::string>> exts = {{NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE"}};
  if (ca) exts.emplace_back(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!san.empty()) exts.emplace_back(NID_subject_alt_name, san);
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signed by the issuer's key, or by its own new key when self-signed.
  X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  TestCert c;
  c.cert_pem = pem_of([&](BIO* b) { PEM_write_bio_X509(b, x); });
  c.key_pem = pem_of([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

}  // namespace

// The authority lasts 30 days and has no subject alternative name.
TestCa::TestCa() : ca_(make_signed("qov test authority", "", 30L * 86400, true, nullptr, nullptr)) {}

TestCert TestCa::leaf(const std::string& ip, long seconds_left) const {
  BIO* kb = BIO_new_mem_buf(ca_.key_pem.data(), static_cast<int>(ca_.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  BIO* cb = BIO_new_mem_buf(ca_.cert_pem.data(), static_cast<int>(ca_.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  TestCert out = make_signed(ip, "IP:" + ip, seconds_left, false, key, cert);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

struct TestSite::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<net::ssl::context> tls;
  std::mutex mu;
  std::map<std::string, Page> pages;
  std::atomic<int> hits{0};
  std::string address;
  std::thread thread;

  // The query is stripped before lookup, so "/a?b=1" finds "/a"; an unknown path gives 404 "not
  // here". A copy is returned under the lock so set() may run meanwhile.
  Page page_for(const std::string& target) {
    std::lock_guard lock(mu);
    auto it = pages.find(target.substr(0, target.find('?')));
    if (it == pages.end()) return Page{404, "not here", {}};
    return it->second;
  }

  // Reads one request only; a failed read returns without counting a hit. The hit is counted
  // before lookup, so 404s count too. Page headers are set after the content type, so a page can
  // override it.
  template <class Stream>
  void serve(Stream& stream) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    bhttp::read(stream, buffer, req, ec);
    if (ec) return;
    ++hits;
    const Page page = page_for(std::string(req.target()));
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(page.status), req.version()};
    res.set(bhttp::field::content_type, "text/html");
    for (const auto& [k, v] : page.headers) res.set(k, v);
    res.keep_alive(false);
    res.body() = page.body;
    res.prepare_payload();
    bhttp::write(stream, res, ec);
  }

  // An accept error, such as the one the destructor causes, ends the loop; a failed TLS handshake
  // skips that connection without a hit.
  void run() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      if (ec) return;
      if (tls) {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
        stream.handshake(net::ssl::stream_base::server, ec);
        if (ec) continue;
        serve(stream);
        stream.shutdown(ec);
      } else {
        serve(socket);
        socket.shutdown(tcp::socket::shutdown_send, ec);
      }
    }
  }
};

// With port 0 the system picks a port, which local_endpoint then reports. The thread starts last,
// after the acceptor is listening.
TestSite::TestSite(const std::string& address, int port, std::optional<TestCert> tls) : impl_(new Impl) {
  impl_->address = address;
  if (tls) {
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(tls->cert_pem));
    impl_->tls->use_private_key(net::buffer(tls->key_pem), net::ssl::context::pem);
  }
  const tcp::endpoint at(net::ip::make_address(address), static_cast<unsigned short>(port));
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);  // throws std::system_error (a boost::system::system_error) when refused
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->run(); });
}

// Shutting down the native socket wakes the thread blocked in accept; the join must finish before
// impl_ is destroyed after this body.
TestSite::~TestSite() {
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  beast::error_code ec;
  impl_->acceptor.close(ec);
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Replaces any page already set for that exact path.
void TestSite::set(const std::string& path, Page page) {
  std::lock_guard lock(impl_->mu);
  impl_->pages[path] = std::move(page);
}

std::string TestSite::base() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->address + ":" + std::to_string(port_);
}

int TestSite::hits() const { return impl_->hits.load(); }

}  // namespace qov::testing
