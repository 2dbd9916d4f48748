// Go's encoding/json over qov::Json: Marshal (keys sorted, <>& escaped as \u003c \u003e \u0026 when asked, U+2028
// and U+2029 escaped, invalid UTF-8 written as \ufffd, numbers in Go's float form), MarshalIndent, first-value
// decoding as json.Decoder does, and table-declared records decoded with Go's rules.
//
// Records:
//   struct Owner { std::string login; };
//   struct Project { int64_t id = 0; std::string name; std::vector<std::string> tags; Owner owner; };
//   const go::json::Record<Owner> kOwner("api.Owner", {go::json::Field("login", &Owner::login)});
//   const go::json::Record<Project> kProject("api.Project", {
//       go::json::Field("id", &Project::id),
//       go::json::Field("name", &Project::name),
//       go::json::Field("tags", &Project::tags),
//       go::json::Field("owner", &Project::owner, kOwner),
//   });
//   qov::Result<Project> p = kProject.Decode(answer);
// A missing member or a null leaves the field as it was (a null clears a list, map or optional), an unknown member
// is ignored, a member name matches exactly or else without regard to ASCII case, and a type mismatch fails with
// "json: cannot unmarshal string into Go struct field Project.id of type int" while the other fields are still
// filled. Field types: std::string, bool, integers, floating point, qov::Json (any value), std::vector and
// std::optional of those, std::map<std::string, V>, and records (with the Field overload that names their Record;
// that Record must outlive the one that refers to it, as namespace-scope constants do).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/ascii.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace go::json {

// json.Marshal. A NaN or infinite number (which Go refuses to encode) is written as null.
std::string Marshal(const qov::Json& value, bool escape_html = true);
// json.MarshalIndent: each element on its own line starting with `prefix` and one `indent` per level; empty
// arrays and objects stay "[]" and "{}"; a blank follows each colon.
std::string MarshalIndent(const qov::Json& value, std::string_view prefix, std::string_view indent,
                          bool escape_html = true);
// The text of one JSON string in Go's encoding, quotes included.
std::string QuoteString(std::string_view s, bool escape_html = true);
// Go's float form in JSON: 'f' form, or 'e' form with the exponent's leading zero dropped ("1e-7") when the
// magnitude is below 1e-6 or at least 1e21.
std::string FormatNumber(double f);

// json.NewDecoder(r).Decode(&v) into an interface{}: reads the first value and ignores whatever follows it.
// Errors: "EOF" for empty or blank input, "unexpected EOF" for a cut value, and the syntax errors
// ("invalid character 'x' looking for beginning of value"). Numbers hold integers when they are whole and
// exactly representable, otherwise doubles, as Go's float64 reads them.
qov::Result<qov::Json> DecodeFirst(std::string_view text);
// json.Unmarshal into an interface{}: the whole text must be one value ("unexpected end of JSON input",
// "invalid character 'x' after top-level value"). A text cut inside a literal, a number or an escape fails as Go's
// scanner does, on the blank it reads past the end ("tru": "invalid character ' ' in literal true (expecting 'e')").
qov::Result<qov::Json> Unmarshal(std::string_view text);
// json.Valid.
bool Valid(std::string_view text);

// The member `key` of an object, or a null value when `value` is not an object or has no such member: what a Go
// map lookup of a decoded object gives (printed by "%v" as <nil>).
const qov::Json& Member(const qov::Json& value, std::string_view key);

// ---- records ----

// The decoding context: the innermost record's Go name, the path of member names and the first error met.
class DecodeState {
 public:
  void type_error(const std::string& value, std::string_view go_type);
  void push(std::string_view field) { fields_.push_back(field); }
  void pop() { fields_.pop_back(); }
  std::string_view struct_name() const { return struct_name_; }
  void set_struct_name(std::string_view name) { struct_name_ = name; }
  bool failed() const { return error_.has_value(); }
  const std::optional<qov::Error>& error() const { return error_; }

 private:
  std::vector<std::string_view> fields_;
  std::string_view struct_name_;
  std::optional<qov::Error> error_;
};

// How a JSON value is named in a type error: "string", "number", "bool", "array", "object".
std::string ValueKind(const qov::Json& v);

namespace detail {

bool decode_int(const qov::Json& j, int64_t lo, int64_t hi, int64_t& out, DecodeState& st, std::string_view type);
bool decode_uint(const qov::Json& j, uint64_t hi, uint64_t& out, DecodeState& st, std::string_view type);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string type() { return "string"; }
  static void decode(const qov::Json& j, std::string& out, DecodeState& st, std::string_view type) {
    if (j.is_null()) return;
    if (j.is_string()) {
      out = j.get<std::string>();
    } else {
      st.type_error(ValueKind(j), type);
    }
  }
};

template <>
struct Codec<bool> {
  static std::string type() { return "bool"; }
  static void decode(const qov::Json& j, bool& out, DecodeState& st, std::string_view type) {
    if (j.is_null()) return;
    if (j.is_boolean()) {
      out = j.get<bool>();
    } else {
      st.type_error(ValueKind(j), type);
    }
  }
};

template <>
struct Codec<qov::Json> {
  static std::string type() { return "interface {}"; }
  static void decode(const qov::Json& j, qov::Json& out, DecodeState&, std::string_view) { out = j; }
};

template <class T>
struct IntegerCodec {
  static std::string type() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : "int";
    } else {
      return sizeof(T) == 1 ? "uint8" : sizeof(T) == 2 ? "uint16" : "uint";
    }
  }
  static void decode(const qov::Json& j, T& out, DecodeState& st, std::string_view type) {
    if (j.is_null()) return;
    if constexpr (std::is_signed_v<T>) {
      int64_t v = 0;
      if (decode_int(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v, st, type)) {
        out = static_cast<T>(v);
      }
    } else {
      uint64_t v = 0;
      if (decode_uint(j, std::numeric_limits<T>::max(), v, st, type)) out = static_cast<T>(v);
    }
  }
};

template <class T>
struct FloatCodec {
  static std::string type() { return sizeof(T) == 4 ? "float32" : "float64"; }
  static void decode(const qov::Json& j, T& out, DecodeState& st, std::string_view type) {
    if (j.is_null()) return;
    if (j.is_number()) {
      out = static_cast<T>(j.get<double>());
    } else {
      st.type_error(ValueKind(j), type);
    }
  }
};

template <class T>
struct Codec : std::conditional_t<std::is_integral_v<T>, IntegerCodec<T>, FloatCodec<T>> {
  static_assert(std::is_arithmetic_v<T>, "go::json: unsupported field type");
};

// Decodes one element with a given element decoder; used by lists, maps and optionals.
template <class E>
using ElementDecoder = std::function<void(const qov::Json&, E&, DecodeState&)>;

template <class E>
ElementDecoder<E> plain_decoder() {
  return [](const qov::Json& j, E& out, DecodeState& st) { Codec<E>::decode(j, out, st, Codec<E>::type()); };
}

template <class E>
void decode_list(const qov::Json& j, std::vector<E>& out, DecodeState& st, std::string_view type,
                 const ElementDecoder<E>& element) {
  if (j.is_null()) {
    out.clear();
    return;
  }
  if (!j.is_array()) {
    st.type_error(ValueKind(j), type);
    return;
  }
  out.clear();
  out.reserve(j.size());
  for (const auto& e : j) {
    out.emplace_back();
    element(e, out.back(), st);
  }
}

template <class V>
void decode_map(const qov::Json& j, std::map<std::string, V>& out, DecodeState& st, std::string_view type,
                const ElementDecoder<V>& element) {
  if (j.is_null()) {
    out.clear();
    return;
  }
  if (!j.is_object()) {
    st.type_error(ValueKind(j), type);
    return;
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    V v{};
    element(it.value(), v, st);
    out[it.key()] = std::move(v);
  }
}

template <class E>
void decode_optional(const qov::Json& j, std::optional<E>& out, DecodeState& st, const ElementDecoder<E>& element) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  element(j, *out, st);
}

template <class E>
struct Codec<std::vector<E>> {
  static std::string type() { return "[]" + Codec<E>::type(); }
  static void decode(const qov::Json& j, std::vector<E>& out, DecodeState& st, std::string_view type) {
    decode_list<E>(j, out, st, type, plain_decoder<E>());
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string type() { return "map[string]" + Codec<V>::type(); }
  static void decode(const qov::Json& j, std::map<std::string, V>& out, DecodeState& st, std::string_view type) {
    decode_map<V>(j, out, st, type, plain_decoder<V>());
  }
};

template <class E>
struct Codec<std::optional<E>> {
  static std::string type() { return "*" + Codec<E>::type(); }
  static void decode(const qov::Json& j, std::optional<E>& out, DecodeState& st, std::string_view) {
    decode_optional<E>(j, out, st, plain_decoder<E>());
  }
};

qov::Error top_level_error(const qov::Json& j, std::string_view type);

}  // namespace detail

template <class T>
class Record {
 public:
  struct FieldSpec {
    std::string name;
    std::function<void(const qov::Json&, T&, DecodeState&)> decode;
  };

  // `go_type` is the Go type's full name as errors show it ("api.Project"); the part after the last dot names the
  // struct in field errors ("Go struct field Project.id").
  Record(std::string go_type, std::vector<FieldSpec> fields) : type_(std::move(go_type)), fields_(std::move(fields)) {
    const size_t dot = type_.rfind('.');
    name_ = dot == std::string::npos ? type_ : type_.substr(dot + 1);
  }

  const std::string& go_type() const { return type_; }

  // Decodes an object into `out` (a value of another kind fails with "... into Go value of type <type>").
  qov::Status Decode(const qov::Json& value, T& out) const {
    if (!value.is_object() && !value.is_null()) return detail::top_level_error(value, type_);
    DecodeState st;
    decode_into(value, out, st);
    if (st.error()) return *st.error();
    return {};
  }

  qov::Result<T> Decode(const qov::Json& value) const {
    T out{};
    qov::Status s = Decode(value, out);
    if (!s.ok()) return s.error();
    return out;
  }

  // Decodes a JSON array of such objects ("... into Go value of type []<type>" for anything else).
  qov::Result<std::vector<T>> DecodeList(const qov::Json& value) const {
    std::vector<T> out;
    if (value.is_null()) return out;
    if (!value.is_array()) return detail::top_level_error(value, "[]" + type_);
    DecodeState st;
    for (const auto& e : value) {
      out.emplace_back();
      decode_into(e, out.back(), st);
    }
    if (st.error()) return *st.error();
    return out;
  }

  // The nested form used by fields that hold this record.
  void decode_into(const qov::Json& j, T& out, DecodeState& st) const {
    if (j.is_null()) return;
    if (!j.is_object()) {
      st.type_error(ValueKind(j), type_);
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      const FieldSpec* f = find(it.key());
      if (f == nullptr) continue;
      const std::string_view saved = st.struct_name();
      st.set_struct_name(name_);
      st.push(f->name);
      f->decode(it.value(), out, st);
      st.pop();
      st.set_struct_name(saved);
    }
  }

 private:
  const FieldSpec* find(std::string_view key) const {
    for (const auto& f : fields_) {
      if (f.name == key) return &f;
    }
    for (const auto& f : fields_) {
      if (qov::ascii::equal_fold(f.name, key)) return &f;
    }
    return nullptr;
  }

  std::string type_;
  std::string name_;
  std::vector<FieldSpec> fields_;
};

// A field of a plain type. `go_type` overrides the type name shown in errors ("int64" for a Go int64 field).
template <class T, class M>
typename Record<T>::FieldSpec Field(std::string name, M T::*member, std::string go_type = {}) {
  if (go_type.empty()) go_type = detail::Codec<M>::type();
  return {std::move(name), [member, go_type](const qov::Json& j, T& out, DecodeState& st) {
            detail::Codec<M>::decode(j, out.*member, st, go_type);
          }};
}

// A field holding a record, a list of records or an optional record.
template <class T, class R>
typename Record<T>::FieldSpec Field(std::string name, R T::*member, const Record<R>& record) {
  return {std::move(name), [member, &record](const qov::Json& j, T& out, DecodeState& st) {
            record.decode_into(j, out.*member, st);
          }};
}

template <class T, class R>
typename Record<T>::FieldSpec Field(std::string name, std::vector<R> T::*member, const Record<R>& record) {
  return {std::move(name), [member, &record](const qov::Json& j, T& out, DecodeState& st) {
            detail::decode_list<R>(j, out.*member, st, "[]" + record.go_type(),
                                   [&record](const qov::Json& e, R& r, DecodeState& s) { record.decode_into(e, r, s); });
          }};
}

template <class T, class R>
typename Record<T>::FieldSpec Field(std::string name, std::optional<R> T::*member, const Record<R>& record) {
  return {std::move(name), [member, &record](const qov::Json& j, T& out, DecodeState& st) {
            detail::decode_optional<R>(j, out.*member, st,
                                       [&record](const qov::Json& e, R& r, DecodeState& s) { record.decode_into(e, r, s); });
          }};
}

}  // namespace go::json
