// Small readers shared by the design card's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace game_card_test {

// A record's keys in their order.
inline std::vector<std::string> keys(const qov::Json& record) {
  std::vector<std::string> out;
  for (const auto& [k, v] : record.items()) out.push_back(k);
  return out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace game_card_test
