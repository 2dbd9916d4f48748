// Helpers shared by the design card's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace core::gamedev::game_card::detail {

using qov::Json;

// TypeError naming `canon` unless it is a record or null.
void check_canon(const Json& canon);
// The text form of the canon's `key` ("" when the canon is null or lacks it).
std::string canon_text(const Json& canon, const std::string& key);
// The record's `key`, or null when it lacks it (or is not a record).
const Json& field(const Json& record, const std::string& key);
// The record's `key`: KeyError when it lacks it, TypeError when it is no record (a level list's entry, a recorded
// aspect: values the caller hands in).
const Json& required(const Json& record, const std::string& key);
// Python's truth of the record's `key` (false when missing).
bool truthy(const Json& record, const std::string& key);
int64_t clamp(int64_t value, int64_t low, int64_t high);
// A new aspect {id, title, question, example}; the builder adds its own keys after these.
Json aspect(const std::string& id, const std::string& title, const std::string& question, const std::string& example);
// A new game's card: {sentence, [genre], givens, levels, stages, boss, aspects, look_and_sound}.
Json new_card(const std::string& sentence, const std::optional<std::string>& genre, const Json& givens,
              int64_t levels, int64_t stages, bool boss, Json aspects);
// The whole number after the first "_" of an aspect id, up to the next "_" or the end (ValueError when none).
int64_t number_of_id(const std::string& id);
// The mechanic's label (KeyError for an id the mechanics table lacks).
std::string label(const std::string& id);
// The title after its first ": ", or the whole title.
std::string after_colon(const std::string& title);

}  // namespace core::gamedev::game_card::detail
