/*
 * Keeps the request language in a thread-local slot that Scope sets on construction and restores
 * on destruction; get reads it, else "en".
 */
#include "core/assistant/request_lang/request_lang.h"

#include "lib/py/str.h"

namespace core::assistant::request_lang {

namespace {
thread_local std::optional<std::string> current;
}  // namespace

std::string from_header(const std::string& value) {
  // A split limit of 1 leaves only the first comma-separated item, so " TR , en" gives "tr".
  std::string first = py::split(value, ",", 1).front();
  std::string lang = py::lower(py::strip(first));
  return lang.empty() ? "en" : lang;
}

std::string get() { return current ? *current : "en"; }

Scope::Scope(const std::string& header_value) : previous_(current) { current = from_header(header_value); }

Scope::~Scope() { current = previous_; }

}  // namespace core::assistant::request_lang
