/*
 * Loads the embedded role-card table once, checks its shape, and serves the cards and their
 * Markdown form. load validates every card and checks that the keys are exactly the worker lanes
 * followed by the arbiter seat. tables() keeps the result in a function-local static, so the first
 * caller pays for parsing and a broken table throws there. The accessors read that shared table.
 * get_card and all_cards return copies. render_markdown checks a card's types again itself,
 * because any record can be passed to it.
 */
#include "core/gamedev/lane_cards/lane_cards.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view lane_cards_json();  // data/lane_cards.json, embedded at build time
}

namespace core::gamedev::lane_cards {

namespace {

// The parsed table: the cards keyed by upper-case name, the worker lane names in order, and the
// arbiter's name.
struct Tables {
  Json cards;
  std::vector<std::string> workers;
  std::string arbiter;
};

Tables load(std::string_view json) {
  const sdk::DataTable table("lane_cards", json);
  const sdk::DataNode root = table.root();
  root.only_keys(std::vector<std::string>{"CARDS", "WORKER_LANES", "ARBITER_SEAT"});
  const sdk::DataNode cards = root.at("CARDS").object();
  for (const auto& [name, card] : cards.entries()) {
    card.only_keys(std::vector<std::string>{"name", "display_name", "archetype", "domain", "system_preamble",
                                            "reading_list", "permissions", "evidence_contract",
                                            "recommended_model_floor", "floor_is_warning", "floor_warning"});
    // A card's name must equal its key and already be upper case, so get_card can find it by
    // upper-casing the caller's key. For example, key GECE with the name "Gece" fails.
    if (card.at("name").text() != name || py::upper(name) != name) card.at("name").fail("is not the card's key");
    // These calls are made only for their type checks; the texts they return are dropped.
    for (const char* key : {"display_name", "domain", "system_preamble", "evidence_contract"}) card.at(key).text();
    const std::string archetype = card.at("archetype").text();
    if (archetype != "worker" && archetype != "arbiter") card.at("archetype").fail("is no archetype");
    card.at("reading_list").texts(true);
    const sdk::DataNode permissions = card.at("permissions").object();
    permissions.only_keys(std::vector<std::string>{"can", "cannot"});
    permissions.at("can").texts(true);
    permissions.at("cannot").texts(true);
    const std::string floor = card.at("recommended_model_floor").text();
    if (floor != "any" && floor != "standard" && floor != "flagship") card.at("recommended_model_floor").fail("is no tier");
    // The table may only hold true here, so every card loaded from it renders its floor as a
    // warning.
    if (!card.at("floor_is_warning").boolean()) card.at("floor_is_warning").fail("is not true");
    if (auto warning = card.find("floor_warning")) warning->text();
  }
  // The stored cards' keys must equal the worker lanes followed by the arbiter seat, one for one
  // and in that order. A missing, extra or moved card stops the load.
  Tables t{cards.json(), root.at("WORKER_LANES").texts(true), root.at("ARBITER_SEAT").text()};
  std::vector<std::string> order = t.workers;
  order.push_back(t.arbiter);
  std::vector<std::string> keys;
  for (const auto& [name, card] : t.cards.items()) keys.push_back(name);
  if (keys != order) cards.fail("is not keyed by the worker lanes and then the arbiter seat");
  return t;
}

const Tables& tables() {
  // The local static is initialised once, even when first calls run at the same time. If load
  // throws, the next call tries again.
  static const Tables t = load(qov::data::lane_cards_json());
  return t;
}

// A missing key raises KeyError carrying the key's repr, as a dict lookup does.
const Json& entry(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

const std::string& text_entry(const Json& value, const std::string& what) {
  if (!value.is_string()) throw py::TypeError(what + " must be str, not " + sdk::py_type_name(value));
  return value.get_ref<const std::string&>();
}

std::string joined_texts(const Json& list, const char* key) {
  if (!list.is_array()) throw py::TypeError(std::string(key) + " must be a list, not " + sdk::py_type_name(list));
  std::vector<std::string> parts;
  // Every entry must be a text, and the error names the list. For example: "every entry of can
  // must be str, not int".
  for (const auto& item : list) parts.push_back(text_entry(item, std::string("every entry of ") + key));
  return py::join("; ", parts);
}

}  // namespace

const Json& CARDS() { return tables().cards; }
const std::vector<std::string>& WORKER_LANES() { return tables().workers; }
const std::string& ARBITER_SEAT() { return tables().arbiter; }

std::optional<Json> get_card(const std::string& key) {
  // Only the key is upper-cased. A key with spaces around it finds nothing.
  auto it = CARDS().find(py::upper(key));
  if (it == CARDS().end()) return std::nullopt;
  // Returning *it copies the card, so the caller cannot change the shared table.
  return *it;
}

Json all_cards() {
  Json out = Json::array();
  // Every name in WORKER_LANES and ARBITER_SEAT is a key of CARDS, because load checked this.
  for (const auto& name : WORKER_LANES()) out.push_back(CARDS()[name]);
  out.push_back(CARDS()[ARBITER_SEAT()]);
  return out;
}

std::string render_markdown(const Json& card) {
  if (!card.is_object()) sdk::raise_argument_type("card", "dict", card);
  const Json& permissions = entry(card, "permissions");
  if (!permissions.is_object()) {
    throw py::TypeError("permissions must be a dict, not " + sdk::py_type_name(permissions));
  }
  std::vector<std::string> lines;
  lines.push_back("# ROLE CARD · " + py::str(entry(card, "display_name")) + "  (" + py::str(entry(card, "archetype")) +
                  ")");
  lines.push_back("");
  lines.push_back("**Domain:** " + py::str(entry(card, "domain")));
  lines.push_back("");
  lines.push_back("## System preamble");
  lines.push_back(text_entry(entry(card, "system_preamble"), "system_preamble"));
  lines.push_back("");
  lines.push_back("## Reading list");
  const Json& reading = entry(card, "reading_list");
  if (!reading.is_array()) throw py::TypeError("reading_list must be a list, not " + sdk::py_type_name(reading));
  // Reading list entries pass through py::str, so an entry that is not text is rendered rather
  // than rejected.
  for (const auto& item : reading) lines.push_back("- " + py::str(item));
  lines.push_back("");
  lines.push_back("## Permissions");
  lines.push_back("**Can:** " + joined_texts(entry(permissions, "can"), "can"));
  lines.push_back("");
  lines.push_back("**Cannot:** " + joined_texts(entry(permissions, "cannot"), "cannot"));
  lines.push_back("");
  lines.push_back("## Evidence contract");
  lines.push_back(text_entry(entry(card, "evidence_contract"), "evidence_contract"));
  lines.push_back("");
  lines.push_back("## Recommended model floor");
  const std::string floor = py::str(entry(card, "recommended_model_floor"));
  // A missing or falsy floor_is_warning renders as "(enforced)". Cards from the table always carry
  // true.
  const bool warning_only = card.contains("floor_is_warning") && sdk::py_truth(card["floor_is_warning"]);
  lines.push_back("`" + floor + "` " + (warning_only ? "(warning, not a lock)" : "(enforced)"));
  // A missing or empty floor_warning adds no quoted line.
  if (card.contains("floor_warning") && sdk::py_truth(card["floor_warning"])) {
    lines.push_back("");
    lines.push_back("> " + text_entry(card["floor_warning"], "floor_warning"));
  }
  // Joining with line feeds and appending one more leaves exactly one line feed at the end.
  return py::join("\n", lines) + "\n";
}

}  // namespace core::gamedev::lane_cards
