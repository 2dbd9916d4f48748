// Records: plain structs whose JSON form is declared once, as a table of fields in order.
//
//   // verdict.h
//   struct Verdict { std::string level; std::string reason; std::vector<std::string> allowed; };
//   const sdk::Record<Verdict>& record_of(const Verdict*);
//   void to_json(Json& j, const Verdict& v);    // { j = sdk::record_to_json(v); }
//   void from_json(const Json& j, Verdict& v);  // { sdk::record_from_json(j, v, "verdict"); }
//
//   // verdict.cpp
//   const sdk::Record<Verdict>& record_of(const Verdict*) {
//     static const sdk::Record<Verdict> r("Verdict", {sdk::field("level", &Verdict::level),
//                                                    sdk::field("reason", &Verdict::reason),
//                                                    sdk::field("allowed", &Verdict::allowed)});
//     return r;
//   }
//
// to_json writes the fields in table order. from_json starts from a default record; a missing key keeps the
// field's default, and a value of the wrong type raises TypeError as Python words it ("Argument 'kind' has
// incorrect type (expected str, got int)"). Field types are those sdk::ArgTraits converts (sdk/function.h), so a
// record field and a function parameter of the same type take the same values. A record is also a function
// parameter type of its own: the call gives its JSON object.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/function.h"

namespace sdk {

template <class T>
class Record {
 public:
  struct Field {
    std::string name;
    std::function<Json(const T&)> write;
    std::function<void(const Json&, T&)> read;
  };

  Record(std::string type_name, std::vector<Field> fields)
      : type_name_(std::move(type_name)), fields_(std::move(fields)) {}

  const std::string& type_name() const { return type_name_; }
  const std::vector<Field>& fields() const { return fields_; }

  Json to_json(const T& value) const {
    Json j = Json::object();
    for (const auto& f : fields_) j[f.name] = f.write(value);
    return j;
  }

  // Fills `out` from `j`, starting from a default record. `name` is what a value that is not an object is called
  // in the TypeError (the parameter that received it).
  void decode(const Json& j, T& out, const std::string& name) const {
    if (!j.is_object()) raise_argument_type(name, type_name_, j);
    out = T{};
    for (const auto& f : fields_) {
      auto it = j.find(f.name);
      if (it != j.end()) f.read(*it, out);
    }
  }

 private:
  std::string type_name_;
  std::vector<Field> fields_;
};

// A field of the record's table: its JSON name and the member that holds it.
template <class T, class M>
typename Record<T>::Field field(std::string name, M T::*member) {
  std::string key = name;
  return {std::move(name), [member](const T& v) { return to_result(v.*member); },
          [member, key](const Json& j, T& out) { out.*member = ArgTraits<M>::get(ArgTraits<M>::from(j, key)); }};
}

// The JSON form of a record, in field order, and back.
template <class T>
Json record_to_json(const T& value) {
  return record_of(static_cast<const T*>(nullptr)).to_json(value);
}
template <class T>
void record_from_json(const Json& j, T& out, const std::string& name) {
  record_of(static_cast<const T*>(nullptr)).decode(j, out, name);
}

}  // namespace sdk
