// core.assistant.modules — the 19 user-facing areas of Qov that one chat drives, with what each owns of the server's
// HTTP API (operation tags, path prefixes of untagged routes, shared operations), its routing vocabulary and the
// project types that call it home. Constant data built once, plus look-ups without side effects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::modules {

using qov::Json;

// An operation: the upper-case HTTP method and the path as the API declares it ("{project_id}" kept).
using OpPair = std::pair<std::string, std::string>;

// One module of the catalog. Immutable once built: the catalog hands out const references only.
class Module {
 public:
  // The seven required fields, then the three that default to empty.
  Module(std::string id, std::string label, std::string icon, std::string summary, std::string scope,
         std::vector<std::string> tags, std::vector<std::string> keywords, std::vector<std::string> path_prefixes = {},
         std::vector<std::string> project_types = {}, std::vector<OpPair> shared_ops = {});

  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  const std::string& icon() const { return icon_; }
  const std::string& summary() const { return summary_; }
  const std::string& scope() const { return scope_; }
  const std::vector<std::string>& tags() const { return tags_; }
  const std::vector<std::string>& keywords() const { return keywords_; }
  const std::vector<std::string>& path_prefixes() const { return path_prefixes_; }
  const std::vector<std::string>& project_types() const { return project_types_; }
  const std::vector<OpPair>& shared_ops() const { return shared_ops_; }

  // Equal when every field is equal; ordered field by field, so a record can key a map or sit in a set.
  bool operator==(const Module&) const = default;
  auto operator<=>(const Module&) const = default;

  // Every field, in order ({"id", ..., "shared_ops": [[method, path], ...]}).
  Json to_json() const;
  // A record from that form; missing optional fields are empty. TypeError for a missing required field or a
  // value of the wrong type, naming the field.
  static Module from_json(const Json& j);

 private:
  std::string id_;
  std::string label_;
  std::string icon_;
  std::string summary_;
  std::string scope_;
  std::vector<std::string> tags_;
  std::vector<std::string> keywords_;
  std::vector<std::string> path_prefixes_;
  std::vector<std::string> project_types_;
  std::vector<OpPair> shared_ops_;
};

void to_json(Json& j, const Module& m);

// ---- Operation sets ---------------------------------------------------------------------------------------------

const OpPair& RENAME_OP();
const std::vector<OpPair>& DISCOVER_OPS();
const std::vector<OpPair>& SHIP_OPS();
const std::vector<OpPair>& GAME_ART_OPS();
// What every module's tool set carries; in no module's shared_ops.
const std::vector<OpPair>& COMMON_OPS();

// ---- The catalog ------------------------------------------------------------------------------------------------

// The 19 modules in catalog order (the order is significant: first-match look-ups and ties keep it).
const std::vector<Module>& MODULES();

// Each id to its record in MODULES (the same records), in catalog order.
class ById {
 public:
  const Module* find(std::string_view id) const;
  const Module& at(std::string_view id) const;  // KeyError when absent
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  size_t size() const { return order_.size(); }
  const std::vector<const Module*>& in_order() const { return order_; }

 private:
  friend const ById& BY_ID();
  std::vector<const Module*> order_;
  std::map<std::string, const Module*, std::less<>> index_;
};
const ById& BY_ID();

// ---- Look-ups ---------------------------------------------------------------------------------------------------

// The module that owns the operation tag (exact text), or null.
const Module* module_for_tag(const std::string& tag);
// The module whose path prefix covers `path` (equal, or the prefix then "/"): catalog order, then prefix order.
const Module* module_for_path(const std::string& path);
// The id of a project's home module: the framework first, then the type, each Unicode lower-cased (not trimmed).
std::optional<std::string> module_for_project(const std::optional<std::string>& project_type,
                                              const std::optional<std::string>& framework = std::nullopt);
// {"id", "label", "icon", "summary", "scope"} of a record.
Json as_dict(const Module& m);

sdk::Module module();

}  // namespace core::assistant::modules
