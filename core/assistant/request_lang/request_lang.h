// core.assistant.request_lang — the language of the request being served: what the client sent in its X-Qov-Lang
// header. A route that serves words in the reader's language opens a Scope with the header's value for the time
// of its work; code it calls on the same thread reads it with get().
#pragma once

#include <optional>
#include <string>

namespace sdk {
struct Module;
}

namespace core::assistant::request_lang {

// The language of the request served on this thread: lower case, without blanks around it ("tr", "en-gb");
// "en" when no request set one or it named none.
std::string get();

// The language from an X-Qov-Lang header value: the first of a comma-separated list, trimmed and lower-cased;
// "en" when that leaves nothing.
std::string from_header(const std::string& value);

// Sets this thread's request language until the scope ends (scopes nest: the outer one comes back).
class Scope {
 public:
  explicit Scope(const std::string& header_value);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::optional<std::string> previous_;
};

sdk::Module module();

}  // namespace core::assistant::request_lang
