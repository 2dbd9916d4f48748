// The tables of data/: JSON files embedded into the binary at build time, read once by their module and checked
// as they are read, so that a cut row or a misspelt key shows at the first use with the place named, not as a wrong
// answer later.
//
//   namespace qov::data { std::string_view model_fit_json(); }      // generated from data/model_fit.json
//
//   const sdk::DataTable table("model_fit", qov::data::model_fit_json());
//   sdk::DataNode tiers = table.root().at("model_tier").object();
//   tiers.expect_size(112);
//   for (const auto& [id, tier] : tiers.entries()) rows.emplace_back(id, tier.text());
//
// Every failed check throws sdk::DataError, a std::logic_error whose message is "data/<name>.json: " followed by a
// sentence that names the bad place by its path (keys joined by ".", list positions as "[2]"; "the top level" for
// the whole file):
//   data/model_fit.json: model_tier has 111 entries, not 112
//   data/model_fit.json: model_tier.gpt-4o is not a text
//   data/readiness.json: requirements[3].key has no entry 'rid'
// A module's own rules (a name that must be one of a list, a colour's form) use `fail` with their own words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {

using qov::Json;

class DataError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class DataNode;

// One table, parsed ("data/<name>.json: not JSON: ..." when it is not).
class DataTable {
 public:
  DataTable(std::string name, std::string_view json);
  DataTable(const DataTable&) = delete;  // its nodes point into it
  DataTable& operator=(const DataTable&) = delete;

  const std::string& name() const { return *name_; }
  DataNode root() const;
  const Json& json() const { return json_; }

  // Refuses the table with `sentence` ("data/<name>.json: <sentence>").
  [[noreturn]] void fail(const std::string& sentence) const;

 private:
  std::shared_ptr<const std::string> name_;
  Json json_;
};

// A place in a table: its value and its path. Cheap to copy; valid while its table lives.
class DataNode {
 public:
  DataNode(std::shared_ptr<const std::string> table, const Json* value, std::string path);

  const Json& json() const { return *value_; }
  const std::string& path() const { return path_; }
  // The path as sentences name it: the path, or "the top level".
  std::string where() const;

  // ---- the kind of value: each returns the node itself, or refuses it --------------------------------------------
  const DataNode& object() const;  // "<where> is not an object"
  const DataNode& list() const;    // "<where> is not a list"

  // ---- entries of an object --------------------------------------------------------------------------------------
  // The entry under `key`: "<where> has no entry 'key'" when the object lacks it (and "is not an object").
  DataNode at(std::string_view key) const;
  // The entry under `key`, if any.
  std::optional<DataNode> find(std::string_view key) const;
  bool has(std::string_view key) const;
  // The entries in file order.
  std::vector<std::pair<std::string, DataNode>> entries() const;
  // Every key is one of `keys`: "<where> has an unknown entry 'x'".
  template <class Keys>
  void only_keys(const Keys& keys) const {
    for (const auto& [key, value] : object().json().items()) {
      bool known = false;
      for (const auto& k : keys) known = known || std::string_view(k) == key;
      if (!known) unknown_entry(key);
    }
  }

  // ---- items of a list -------------------------------------------------------------------------------------------
  DataNode at(size_t index) const;  // "<where> has no item [i]"
  std::vector<DataNode> items() const;

  // Entries of an object or items of a list: "<where> has 3 entries, not 4" ("3 items" of a list).
  size_t size() const;
  void expect_size(size_t n) const;

  // ---- values ----------------------------------------------------------------------------------------------------
  std::string text() const;           // a text that is not empty: "<where> is not a text"
  std::string text_or_empty() const;  // any text: "<where> is not a text"
  // A list of texts (none of them empty): "<where> is not a list", "<where>[i] is not a text", and with
  // `non_empty` "<where> is empty".
  std::vector<std::string> texts(bool non_empty = false) const;
  // A whole number from `min` to `max`: "<where> is no whole number from 1 to 5".
  int64_t integer(int64_t min, int64_t max) const;
  bool boolean() const;  // "<where> is not true or false"

  // Refuses this place: "data/<name>.json: <where> <predicate>" ("... model_tier.gpt-4o is no tier: 'x'").
  [[noreturn]] void fail(const std::string& predicate) const;

 private:
  [[noreturn]] void unknown_entry(const std::string& key) const;
  DataNode child(const Json* value, std::string path) const;

  std::shared_ptr<const std::string> table_;
  const Json* value_;
  std::string path_;
};

}  // namespace sdk
