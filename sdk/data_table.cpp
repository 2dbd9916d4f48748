/*
 * Loads one data table's JSON and gives checked access to it. DataTable owns the parsed Json, and
 * each DataNode holds a raw pointer into it together with the shared table name and a path such as
 * "a.b[2]". Every accessor checks the type, size or range and otherwise throws DataError naming
 * the file and path, e.g. "data/t.json: a.b is not a list". Nodes must not outlive their
 * DataTable.
 */
#include "sdk/data_table.h"

#include "lib/json.h"
#include "lib/py/repr.h"

namespace sdk {

namespace {

// Never returns; each check below relies on the throw to stop before it uses a value of the wrong
// type.
[[noreturn]] void refuse(const std::string& table, const std::string& sentence) {
  throw DataError("data/" + table + ".json: " + sentence);
}

// "1 entry", "3 entries" of an object; "1 item", "3 items" of a list.
std::string count_of(size_t n, bool object) {
  // Only 1 takes the singular, so 0 gives "0 entries".
  if (object) return std::to_string(n) + (n == 1 ? " entry" : " entries");
  return std::to_string(n) + (n == 1 ? " item" : " items");
}

}  // namespace

DataTable::DataTable(std::string name, std::string_view json)
    : name_(std::make_shared<const std::string>(std::move(name))) {
  try {
    json_ = qov::parse_json_or_throw(json);
  } catch (const std::exception& e) {
    // A parse failure becomes a DataError naming the table instead of the parser's own exception.
    fail(std::string("not JSON: ") + e.what());
  }
}

// The empty path marks the top level in messages.
DataNode DataTable::root() const { return DataNode(name_, &json_, ""); }

void DataTable::fail(const std::string& sentence) const { refuse(*name_, sentence); }

DataNode::DataNode(std::shared_ptr<const std::string> table, const Json* value, std::string path)
    : table_(std::move(table)), value_(value), path_(std::move(path)) {}

std::string DataNode::where() const { return path_.empty() ? "the top level" : path_; }

void DataNode::fail(const std::string& predicate) const { refuse(*table_, where() + " " + predicate); }

void DataNode::unknown_entry(const std::string& key) const { fail("has an unknown entry " + py::repr_str(key)); }

DataNode DataNode::child(const Json* value, std::string path) const { return DataNode(table_, value, std::move(path)); }

const DataNode& DataNode::object() const {
  if (!value_->is_object()) fail("is not an object");
  return *this;
}

const DataNode& DataNode::list() const {
  if (!value_->is_array()) fail("is not a list");
  return *this;
}

// Fails unless the node is an object. Keys join with ".", so key "a" at the root and then "b" give
// the path "a.b".
std::optional<DataNode> DataNode::find(std::string_view key) const {
  const Json& o = object().json();
  auto it = o.find(std::string(key));
  if (it == o.end()) return std::nullopt;
  return child(&*it, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
}

DataNode DataNode::at(std::string_view key) const {
  auto found = find(key);
  if (!found) fail("has no entry " + py::repr_str(key));
  return *found;
}

bool DataNode::has(std::string_view key) const { return find(key).has_value(); }

std::vector<std::pair<std::string, DataNode>> DataNode::entries() const {
  std::vector<std::pair<std::string, DataNode>> out;
  for (const auto& [key, value] : object().json().items()) {
    out.emplace_back(key, child(&value, path_.empty() ? key : path_ + "." + key));
  }
  return out;
}

// Paths gain "[i]", so item 0 at the root is "[0]" and under "a" it is "a[0]".
DataNode DataNode::at(size_t index) const {
  const Json& l = list().json();
  if (index >= l.size()) fail("has no item [" + std::to_string(index) + "]");
  return child(&l[index], path_ + "[" + std::to_string(index) + "]");
}

std::vector<DataNode> DataNode::items() const {
  std::vector<DataNode> out;
  const Json& l = list().json();
  for (size_t i = 0; i < l.size(); ++i) out.push_back(child(&l[i], path_ + "[" + std::to_string(i) + "]"));
  return out;
}

size_t DataNode::size() const {
  if (!value_->is_object() && !value_->is_array()) fail("is neither an object nor a list");
  return value_->size();
}

// E.g. an object with 3 entries where 2 are expected fails with "has 3 entries, not 2".
void DataNode::expect_size(size_t n) const {
  const size_t has = size();
  if (has != n) fail("has " + count_of(has, value_->is_object()) + ", not " + std::to_string(n));
}

std::string DataNode::text_or_empty() const {
  if (!value_->is_string()) fail("is not a text");
  return value_->get<std::string>();
}

// An empty string is refused with the same message as a value that is not a string.
std::string DataNode::text() const {
  std::string t = text_or_empty();
  if (t.empty()) fail("is not a text");
  return t;
}

// Every item must be a non-empty text; an empty list passes only when `non_empty` is false.
std::vector<std::string> DataNode::texts(bool non_empty) const {
  std::vector<std::string> out;
  for (const auto& item : items()) out.push_back(item.text());
  if (non_empty && out.empty()) fail("is empty");
  return out;
}

// Numbers with a fraction are refused. The unsigned test compares in uint64_t, so a large unsigned
// value is judged by its true size rather than by its int64_t conversion.
int64_t DataNode::integer(int64_t min, int64_t max) const {
  if (!value_->is_number_integer() || value_->get<int64_t>() < min || value_->get<int64_t>() > max ||
      (value_->is_number_unsigned() && value_->get<uint64_t>() > static_cast<uint64_t>(max))) {
    fail("is no whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value_->get<int64_t>();
}

bool DataNode::boolean() const {
  if (!value_->is_boolean()) fail("is not true or false");
  return value_->get<bool>();
}

}  // namespace sdk
