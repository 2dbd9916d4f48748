/*
 * Binds Python-style call arguments to a declared parameter list, and converts JSON values to
 * 64-bit integers, raising Python's exceptions with CPython's wording. Signature works out once,
 * at construction, how many leading parameters take positional arguments and where a *args
 * parameter sits. bind() then fills one pointer per parameter from positional values, keywords,
 * the *args list and defaults, checking errors in Python's order. The integer helpers are layered:
 * int_argument() and truncated_int_argument() handle floats themselves and pass every other value
 * to strict_int_argument().
 */
#include "sdk/function.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "lib/py/errors.h"

namespace sdk {

namespace {

constexpr const char* kTooLarge = "Python int too large to convert to C long";

std::string plural(size_t n, const std::string& word) { return n == 1 ? word : word + "s"; }

// Python's list of missing names: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Two names are joined by " and "; with three or more, the last is preceded by ", and ".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

// Only parameters before *args that are not keyword-only count as positional: (a, b, *rest, c)
// gives positional_ 2.
Signature::Signature(std::string function, std::vector<Param> params)
    : function_(std::move(function)), params_(std::move(params)) {
  for (size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].var_positional) {
      if (var_positional_) throw std::logic_error(function_ + ": more than one var_args parameter");
      var_positional_ = i;
    } else if (!params_[i].keyword_only && !var_positional_) {
      ++positional_;
    }
  }
}

// The returned pointers point into `args`, `rest` or the parameters' defaults, and are valid only
// while those live. Positional values beyond positional_ go into `rest`.
std::vector<const Json*> Signature::bind(const Args& args, Json* rest) const {
  const size_t given = args.positional.size();
  std::vector<const Json*> values(params_.size(), nullptr);
  for (size_t i = 0; i < given && i < positional_; ++i) values[i] = &args.positional[i];
  if (var_positional_) {
    if (rest == nullptr) throw std::logic_error(function_ + ": binding *" + params_[*var_positional_].name + " needs a list");
    *rest = Json::array();
    for (size_t i = positional_; i < given; ++i) rest->push_back(args.positional[i]);
    values[*var_positional_] = rest;
  }

  // Keywords first, in the order given, as Python checks them.
  size_t keyword_only_given = 0;
  for (const auto& [key, value] : args.keywords.items()) {
    size_t at = params_.size();
    for (size_t i = 0; i < params_.size(); ++i) {
      // A keyword naming the *args parameter matches nothing and is reported as unexpected.
      if (params_[i].name == key && !params_[i].var_positional) {
        at = i;
        break;
      }
    }
    if (at == params_.size()) throw py::TypeError(function_ + "() got an unexpected keyword argument '" + key + "'");
    // For example, a keyword for a parameter already filled by a positional value.
    if (values[at] != nullptr) throw py::TypeError(function_ + "() got multiple values for argument '" + key + "'");
    values[at] = &value;
    if (params_[at].keyword_only) ++keyword_only_given;
  }

  // Checked after the keywords, so an unexpected or repeated keyword is reported first, as in
  // Python.
  if (given > positional_ && !var_positional_) {
    size_t required = 0;
    for (size_t i = 0; i < positional_; ++i) {
      if (!params_[i].default_value) ++required;
    }
    // With three positional parameters, one of them defaulted, and four given: "takes from 2 to 3
    // positional arguments but 4 were given".
    std::string takes = required < positional_
                            ? "from " + std::to_string(required) + " to " + std::to_string(positional_) +
                                  " positional arguments"
                            : std::to_string(positional_) + " " + plural(positional_, "positional argument");
    std::string were;
    if (keyword_only_given > 0) {
      were = std::to_string(given) + " positional " + plural(given, "argument") + " (and " +
             std::to_string(keyword_only_given) + " keyword-only " + plural(keyword_only_given, "argument") +
             ") were given";
    } else {
      were = std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    }
    throw py::TypeError(function_ + "() takes " + takes + " but " + were);
  }

  // Missing positional parameters are reported before missing keyword-only ones.
  for (bool keyword_only : {false, true}) {
    std::vector<std::string> missing;
    for (size_t i = 0; i < params_.size(); ++i) {
      if (params_[i].keyword_only == keyword_only && values[i] == nullptr && !params_[i].default_value) {
        missing.push_back(params_[i].name);
      }
    }
    if (!missing.empty()) {
      throw py::TypeError(function_ + "() missing " + std::to_string(missing.size()) + " required " +
                          (keyword_only ? "keyword-only " : "positional ") + plural(missing.size(), "argument") +
                          ": " + name_list(missing));
    }
  }

  for (size_t i = 0; i < params_.size(); ++i) {
    // By the check above, every slot still empty belongs to a parameter that has a default.
    if (values[i] == nullptr) values[i] = &*params_[i].default_value;
  }
  return values;
}

namespace {

int64_t from_unsigned(const Json& value) {
  if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw py::OverflowError(kTooLarge);
  return static_cast<int64_t>(value.get<uint64_t>());
}

// A float that holds a whole number in the 64-bit range.
int64_t from_whole(double d) {
  // -2^63 is in range while 2^63 is not, since it does not fit; NaN fails both comparisons and is
  // refused here too.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) throw py::OverflowError(kTooLarge);
  return static_cast<int64_t>(d);
}

}  // namespace

int64_t strict_int_argument(const Json& value, const std::string& name) {
  // Booleans count as 0 and 1, as Python's bool is an int; floats, strings and other kinds go to
  // raise_argument_type().
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return from_unsigned(value);  // first: an unsigned number is also an integer
  if (value.is_number_integer()) return value.get<int64_t>();
  raise_argument_type(name, "int", value);
}

int64_t int_argument(const Json& value, const std::string& name) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Only a finite whole float is accepted: 3.0 gives 3, while 3.5 or infinity is a type error.
    if (!std::isfinite(d) || std::trunc(d) != d) raise_argument_type(name, "int", value);
    return from_whole(d);
  }
  return strict_int_argument(value, name);
}

int64_t truncated_int_argument(const Json& value, const std::string& name) {
  if (value.is_number_float()) {
    // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3; infinity survives truncation and
    // overflows in from_whole().
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) throw py::ValueError("cannot convert float NaN to integer");
    return from_whole(d);
  }
  return strict_int_argument(value, name);
}

}  // namespace sdk
