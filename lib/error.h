// Error values for the qov program and the shared library.
//
// An Error is a message with an optional cause, an optional typed payload and an optional process exit code.
// Error::wrap("could not download the server: %w", cause) gives "could not download the server: <cause>"
// and keeps the cause inspectable through cause(), find<T>() and is().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qov {

// Base of typed details carried by an error (a server problem, a transport failure, ...).
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, int exit_code);

  // Formats `format` with every "%w" replaced by the cause's message (nothing else is interpreted: format other
  // verbs first, e.g. with go::Errorf); the cause is kept as the chain's next link.
  // A format without "%w" keeps the cause but does not show it.
  static Error wrap(std::string_view format, const Error& cause);

  // An error whose text is exactly `message` (nothing is interpreted) with `cause` as the chain's next link; for
  // formatters such as go::Errorf that have already written the cause's text into the message.
  static Error with_cause(std::string message, const Error& cause);

  // The full message, including the causes that the wrap formats showed.
  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }

  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const;

  // The exit code of the nearest link that set one, else 1.
  int exit_code() const;
  bool has_exit_code() const;
  Error with_exit_code(int code) const&;
  Error with_exit_code(int code) &&;

  template <class P>
  Error with_payload(P payload) && {
    static_assert(std::is_base_of_v<ErrorPayload, P>);
    payload_ = std::make_shared<const P>(std::move(payload));
    return std::move(*this);
  }
  const ErrorPayload* payload() const { return payload_.get(); }

  // The first payload of type P along the chain (this error first), or nullptr.
  template <class P>
  const P* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* p = dynamic_cast<const P*>(e->payload_.get())) return p;
    }
    return nullptr;
  }

  // True when `target` (a sentinel error, compared by identity of its origin) is this error or one of its causes.
  bool is(const Error& target) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorPayload> payload_;
  std::shared_ptr<const int> identity_;
  std::optional<int> exit_code_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// The system's text for an errno value, its first letter lower-cased the way Go prints system errors
// ("no such file or directory"). A text that starts with an acronym ("EOF") is left as it is.
std::string errno_text(int err);

}  // namespace qov
