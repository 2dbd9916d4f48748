// Declaring a module function: the C++ function, its Python name and its parameters, each named once.
//
//   sdk::def("compat", &compat, sdk::arg("module_id"), sdk::arg("p"))
//   sdk::def("from_legacy", &from_legacy, sdk::arg("project_type"), sdk::arg("framework"), sdk::kw_only(),
//            sdk::arg("is_published") = false)
//   sdk::def("weapon_of", &weapon_of, sdk::var_args("texts"))   // Python's *texts: a Json list of the rest
//
// The declaration checks a call as Python checks one (too many positional values, an unexpected keyword, a value
// given twice, missing arguments; Python's TypeError wording), then converts each value to the C++ parameter's
// type (ArgTraits below: "Argument 'p' has incorrect type (expected str, got int)") and the result back to JSON.
// A function whose first parameter is `const sdk::ModuleContext&` receives its module's context there; that
// parameter is not declared. Defaults are JSON values, converted like given values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/registry.h"

namespace sdk {

struct ModuleContext;

// One declared parameter.
struct Param {
  std::string name;
  std::optional<Json> default_value;  // set when the parameter has a default
  bool keyword_only = false;
  bool var_positional = false;  // Python's *name: gathers the positional values past the ones before it
};

// A parameter without a default: arg("name"); with one: arg("name") = value.
struct arg {
  explicit arg(std::string name) : name(std::move(name)) {}
  template <class T>
  Param operator=(T&& value) const {
    return Param{name, Json(std::forward<T>(value)), false};
  }
  operator Param() const { return Param{name, std::nullopt, false}; }  // NOLINT: used implicitly by def
  std::string name;
};

// The parameters declared after this marker are keyword-only (Python's `*`).
struct kw_only {};

// Python's `*name`: the positional values past the parameters before it, as one list (a Json parameter, or a
// vector of a type each value converts to). The parameters after it are keyword-only; it has no default and cannot
// be given by keyword.
struct var_args {
  explicit var_args(std::string name) : name(std::move(name)) {}
  operator Param() const { return Param{name, std::nullopt, false, true}; }  // NOLINT: used implicitly by def
  std::string name;
};

// A function's parameter list, checked against a call as Python checks it.
class Signature {
 public:
  Signature(std::string function, std::vector<Param> params);

  // Raises py::TypeError, worded as Python words it, when `args` does not fit; else one value per parameter: the
  // given one or the default. A signature with a var_args parameter needs `rest`, which receives the list that
  // parameter's value points at.
  std::vector<const Json*> bind(const Args& args, Json* rest = nullptr) const;

  const std::string& function() const { return function_; }
  const std::vector<Param>& params() const { return params_; }

 private:
  std::string function_;
  std::vector<Param> params_;
  size_t positional_ = 0;  // parameters that may be given by position
  std::optional<size_t> var_positional_;  // the var_args parameter, when there is one
};

// ---- Conversions ------------------------------------------------------------------------------------------------

// How a JSON value becomes a parameter of type T: `Holder from(value, name)` converts (raising TypeError as Python
// words it), `get(holder)` gives what the function takes. Modules specialise it for their own parameter types.
//
// Records are handled by the primary template: types with a field table (sdk/record.h), and types with a
// from_json of their own that name themselves for the TypeError,
//   const char* arg_type_name(const StoreAgent*) { return "StoreAgent"; }
// A record's value must be a JSON object ("expected StoreAgent, got str"); a list of records is a list of objects
// ("expected list of StoreAgent, got list").
namespace detail {
template <class T>
concept HasFieldTable = requires { record_of(static_cast<const T*>(nullptr)); };
template <class T>
concept HasTypeName = requires { arg_type_name(static_cast<const T*>(nullptr)); };
}  // namespace detail

template <class T>
inline constexpr bool is_record_v = detail::HasFieldTable<T> || detail::HasTypeName<T>;

// The name a record type goes by in TypeErrors.
template <class T>
std::string record_type_name() {
  if constexpr (detail::HasFieldTable<T>) {
    return record_of(static_cast<const T*>(nullptr)).type_name();
  } else {
    return std::string(arg_type_name(static_cast<const T*>(nullptr)));
  }
}

template <class T, class = void>
struct ArgTraits {
  static_assert(is_record_v<T>,
                "sdk::ArgTraits: give the type a field table (record_of) or a from_json and an arg_type_name");
  using Holder = T;
  static T from(const Json& value, const std::string& name) {
    if (!value.is_object()) raise_argument_type(name, record_type_name<T>(), value);
    if constexpr (detail::HasFieldTable<T>) {
      T out{};
      record_of(static_cast<const T*>(nullptr)).decode(value, out, name);
      return out;
    } else {
      return value.get<T>();
    }
  }
  static const T& get(const Holder& h) { return h; }
};

// A JSON value is not copied either: a large record reaches the function where the call holds it.
template <>
struct ArgTraits<Json> {
  using Holder = const Json*;
  static Holder from(const Json& value, const std::string&) { return &value; }
  static const Json& get(const Holder& h) { return *h; }
};

// A text is not copied: the function reads it where the call's arguments hold it, which outlive the call.
template <>
struct ArgTraits<std::string> {
  using Holder = const std::string*;
  static Holder from(const Json& value, const std::string& name) {
    if (!value.is_string()) raise_argument_type(name, "str", value);
    return &value.get_ref<const std::string&>();
  }
  static const std::string& get(const Holder& h) { return *h; }
};

template <>
struct ArgTraits<std::filesystem::path> {
  using Holder = std::filesystem::path;
  static Holder from(const Json& value, const std::string& name) {
    return std::filesystem::path(ArgTraits<std::string>::get(ArgTraits<std::string>::from(value, name)));
  }
  static const Holder& get(const Holder& h) { return h; }
};

// A flag takes any value by its Python truth, as `if flag:` does.
template <>
struct ArgTraits<bool> {
  using Holder = bool;
  static bool from(const Json& value, const std::string&) { return py_truth(value); }
  static bool get(Holder h) { return h; }
};

// Integers. Three readings, each named by the parameter's type:
//   int64_t (any integral type): an int as it is, a bool as 0 or 1, a whole float (2.0) as its int; a float with a
//     fraction is refused with TypeError naming the parameter ("expected int, got float"), never cut;
//   StrictInt: isinstance(value, int): an int or a bool; every float is refused;
//   TruncatedInt: any number, a fraction dropped as int() drops it (2.9 -> 2, -2.9 -> -2), for the parameters
//     documented to take any number.
// A number beyond 64 bits is refused with OverflowError by all three, never wrapped.
int64_t int_argument(const Json& value, const std::string& name);
int64_t strict_int_argument(const Json& value, const std::string& name);
int64_t truncated_int_argument(const Json& value, const std::string& name);

struct StrictInt {
  int64_t value = 0;
  operator int64_t() const { return value; }  // NOLINT: used as the int it holds
};
struct TruncatedInt {
  int64_t value = 0;
  operator int64_t() const { return value; }  // NOLINT: used as the int it holds
};

template <class T>
struct ArgTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  using Holder = T;
  static T from(const Json& value, const std::string& name) { return static_cast<T>(int_argument(value, name)); }
  static T get(Holder h) { return h; }
};

template <>
struct ArgTraits<StrictInt> {
  using Holder = StrictInt;
  static StrictInt from(const Json& value, const std::string& name) { return {strict_int_argument(value, name)}; }
  static StrictInt get(Holder h) { return h; }
};

template <>
struct ArgTraits<TruncatedInt> {
  using Holder = TruncatedInt;
  static TruncatedInt from(const Json& value, const std::string& name) {
    return {truncated_int_argument(value, name)};
  }
  static TruncatedInt get(Holder h) { return h; }
};

template <>
struct ArgTraits<double> {
  using Holder = double;
  static double from(const Json& value, const std::string& name) {
    if (!value.is_number() || value.is_boolean()) raise_argument_type(name, "float", value);
    return value.get<double>();
  }
  static double get(Holder h) { return h; }
};

// None or the value.
template <class T>
struct ArgTraits<std::optional<T>> {
  using Holder = std::optional<T>;
  static Holder from(const Json& value, const std::string& name) {
    if (value.is_null()) return std::nullopt;
    return ArgTraits<T>::get(ArgTraits<T>::from(value, name));
  }
  static const Holder& get(const Holder& h) { return h; }
};

// None as a null pointer, else the value.
template <class T>
struct ArgTraits<const T*> {
  using Holder = std::optional<T>;
  static Holder from(const Json& value, const std::string& name) {
    if (value.is_null()) return std::nullopt;
    return ArgTraits<T>::get(ArgTraits<T>::from(value, name));
  }
  static const T* get(const Holder& h) { return h ? &*h : nullptr; }
};

// A list of values of one type, each converted as a parameter of that type would be.
template <class T>
struct ArgTraits<std::vector<T>> {
  using Holder = std::vector<T>;
  static Holder from(const Json& value, const std::string& name) {
    if (!value.is_array()) raise_argument_type(name, "list", value);
    Holder out;
    for (const auto& item : value) {
      if constexpr (is_record_v<T>) {
        if (!item.is_object()) raise_argument_type(name, "list of " + record_type_name<T>(), value);
      }
      out.push_back(ArgTraits<T>::get(ArgTraits<T>::from(item, name)));
    }
    return out;
  }
  static const Holder& get(const Holder& h) { return h; }
};

// A list of texts: "expected list" for another value, "expected list of str" for a list holding something else.
template <>
struct ArgTraits<std::vector<std::string>> {
  using Holder = std::vector<std::string>;
  static Holder from(const Json& value, const std::string& name) {
    if (!value.is_array()) raise_argument_type(name, "list", value);
    Holder out;
    for (const auto& item : value) {
      if (!item.is_string()) raise_argument_type(name, "list of str", value);
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  static const Holder& get(const Holder& h) { return h; }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A result as JSON: nothing is None, an empty optional None, anything else through its to_json. A value the function
// returned (an rvalue) is moved, not copied: a whole card or list is handed over as it is.
template <class R>
Json to_result(R&& value) {
  using T = std::remove_cv_t<std::remove_reference_t<R>>;
  if constexpr (IsOptional<T>::value) {
    return value ? to_result(*std::forward<R>(value)) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, Json>) {
    return std::forward<R>(value);
  } else {
    return Json(std::forward<R>(value));
  }
}

// ---- Declarations -----------------------------------------------------------------------------------------------

// A declared function, ready for the registry once its module's context is known.
struct FunctionDef {
  std::string name;
  std::shared_ptr<const Signature> signature;
  std::function<Json(const ModuleContext&, const Args&)> call;
};

namespace detail {

template <class T>
struct FnTraits : FnTraits<decltype(&T::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class Tuple>
struct TakesContext : std::false_type {};
template <class First, class... Rest>
struct TakesContext<std::tuple<First, Rest...>> : std::is_same<Bare<First>, ModuleContext> {};

inline void collect(std::vector<Param>&, bool) {}
template <class First, class... Rest>
void collect(std::vector<Param>& out, bool keyword_only, const First& first, const Rest&... rest);
template <class... Rest>
void collect(std::vector<Param>& out, bool keyword_only, const kw_only&, const Rest&... rest) {
  (void)keyword_only;
  collect(out, true, rest...);
}
template <class First, class... Rest>
void collect(std::vector<Param>& out, bool keyword_only, const First& first, const Rest&... rest) {
  Param p = first;
  p.keyword_only = keyword_only && !p.var_positional;
  const bool after = keyword_only || p.var_positional;  // what follows *name is keyword-only
  out.push_back(std::move(p));
  collect(out, after, rest...);
}

template <class F, class Params, size_t Skip, size_t... I>
Json invoke(const F& fn, const ModuleContext& ctx, const Signature& sig, const Args& args,
            std::index_sequence<I...>) {
  Json rest;
  std::vector<const Json*> values = sig.bind(args, &rest);
  const auto& params = sig.params();
  // Converted in parameter order, so the first bad value is the one reported.
  std::tuple<typename ArgTraits<Bare<std::tuple_element_t<I + Skip, Params>>>::Holder...> holders{
      ArgTraits<Bare<std::tuple_element_t<I + Skip, Params>>>::from(*values[I], params[I].name)...};
  auto call = [&]() -> decltype(auto) {
    if constexpr (Skip == 1) {
      return fn(ctx, ArgTraits<Bare<std::tuple_element_t<I + Skip, Params>>>::get(std::get<I>(holders))...);
    } else {
      (void)ctx;
      return fn(ArgTraits<Bare<std::tuple_element_t<I + Skip, Params>>>::get(std::get<I>(holders))...);
    }
  };
  using R = decltype(call());
  if constexpr (std::is_void_v<R>) {
    call();
    return Json(nullptr);
  } else {
    return to_result(call());
  }
}

}  // namespace detail

// Declares `fn` under `name` with the parameters `specs` (arg(...) and at most one kw_only()), one per parameter
// of `fn` (the leading ModuleContext aside), in order.
template <class F, class... Specs>
FunctionDef def(std::string name, F fn, Specs... specs) {
  using Traits = detail::FnTraits<std::decay_t<F>>;
  using Params = typename Traits::Params;
  constexpr size_t skip = detail::TakesContext<Params>::value ? 1 : 0;
  constexpr size_t count = std::tuple_size_v<Params> - skip;
  static_assert((0 + ... + (std::is_same_v<Specs, kw_only> ? 0 : 1)) == count,
                "sdk::def: declare one arg(...) per parameter of the function (a leading ModuleContext aside)");
  std::vector<Param> params;
  detail::collect(params, false, specs...);
  auto sig = std::make_shared<const Signature>(name, std::move(params));
  FunctionDef out;
  out.name = std::move(name);
  out.signature = sig;
  out.call = [fn = std::move(fn), sig](const ModuleContext& ctx, const Args& args) {
    return detail::invoke<F, Params, skip>(fn, ctx, *sig, args, std::make_index_sequence<count>{});
  };
  return out;
}

}  // namespace sdk
