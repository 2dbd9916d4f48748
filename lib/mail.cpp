/*
 * Builds one text/plain message with From, To and Subject headers and hands it to libcurl as an
 * SMTP upload. read_payload streams the prepared text out of a Payload as libcurl asks for it,
 * while the envelope sender and the single recipient are set apart from the headers. Each failure
 * comes back as an Error naming the server.
 */
#include "lib/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/http.h"

namespace qov::mail {

namespace {

// The full message text and how many of its bytes libcurl has already taken.
struct Payload {
  std::string text;
  size_t sent = 0;
};

// libcurl's read callback copies at most size*count bytes per call: for a 100-byte text and 64
// bytes of room it returns 64, then 36, then 0, and 0 ends the upload.
size_t read_payload(char* buffer, size_t size, size_t count, void* user) {
  auto* p = static_cast<Payload*>(user);
  const size_t room = size * count;
  const size_t n = std::min(room, p->text.size() - p->sent);
  std::memcpy(buffer, p->text.data() + p->sent, n);
  p->sent += n;
  return n;
}

bool has_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Drops every carriage return and writes each newline as CRLF, so "a\r\nb" and "a\nb" both become
// "a\r\nb" while a lone "\r" vanishes.
std::string crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') {
      out += "\r\n";
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

Status send(const std::string& server, const Message& m, std::chrono::milliseconds timeout, const Login& login) {
  // A line break here would start a new header line inside the message, so these fields are
  // refused before connecting.
  if (has_break(m.from) || has_break(m.to) || has_break(m.subject)) {
    return Error("a mail address or subject holds a line break");
  }
  if (!server.starts_with("smtp://") && !server.starts_with("smtps://")) {
    return Error("the mail server is not an smtp:// or smtps:// address");
  }
  Payload payload;
  payload.text = "From: " + m.from + "\r\nTo: " + m.to + "\r\nSubject: " + m.subject +
                 "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + crlf(m.body) + "\r\n";

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot start the mail client");
  // Only m.to is listed as envelope recipient, so the mail goes to that one address.
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(rcpt, curl_slist_free_all);
  const std::string from = "<" + m.from + ">";
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, server.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_payload);
  curl_easy_setopt(c, CURLOPT_READDATA, &payload);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // Without a login, TLS is used when the server offers it; with one it is required unless the URL
  // parses and names a loopback host, so an unparsable URL also demands TLS.
  long tls = CURLUSESSL_TRY;
  if (!login.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, login.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, login.password.c_str());
    auto url = http::parse_url(server);
    if (!url || !http::is_loopback_host(url->host)) tls = CURLUSESSL_ALL;
  }
  curl_easy_setopt(c, CURLOPT_USE_SSL, tls);
  // Keeps libcurl from using signals for its timeouts, which matters when other threads run.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // libcurl's detailed text when it wrote one, otherwise the generic text for the code.
    std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return Error("the mail server " + server + " did not take the mail: " + why);
  }
  return {};
}

}  // namespace qov::mail
