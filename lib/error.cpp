/*
 * Builds and inspects chains of errors. wrap and with_cause copy the cause into a shared link, and
 * exit_code, has_exit_code and is walk from this error through cause() to the root. Each
 * constructor makes a fresh identity token that copies share, so is() matches a sentinel and its
 * copies but never an unrelated error with the same text.
 */
#include "lib/error.h"

#include <cstring>

#include "lib/ascii.h"

namespace qov {

// The token's address, not its stored 0, is what is() compares.
Error::Error(std::string message) : message_(std::move(message)), identity_(std::make_shared<const int>(0)) {}

Error::Error(std::string message, int exit_code) : Error(std::move(message)) { exit_code_ = exit_code; }

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  text.reserve(format.size() + cause.message().size());
  for (size_t i = 0; i < format.size(); ++i) {
    // Only the pair "%w" is replaced, and a lone or final '%' is copied. With the cause "timeout",
    // "fetch: %w" gives "fetch: timeout".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      text += cause.message();
      ++i;
      continue;
    }
    text += format[i];
  }
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::with_cause(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

int Error::exit_code() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->exit_code_) return *e->exit_code_;
  }
  return 1;
}

bool Error::has_exit_code() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->exit_code_) return true;
  }
  return false;
}

Error Error::with_exit_code(int code) const& {
  Error e = *this;
  e.exit_code_ = code;
  return e;
}

// Changes and moves this temporary itself, where the const& overload copies first.
Error Error::with_exit_code(int code) && {
  exit_code_ = code;
  return std::move(*this);
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, either in buf or a static string; safe from any thread.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Only ASCII letters are checked, so a text that starts with a digit or punctuation is returned
  // as the system gave it.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = ascii::lower(text[0]);
  }
  return text;
}

}  // namespace qov
