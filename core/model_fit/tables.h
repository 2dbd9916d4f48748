// The tables read from data/model_fit.json, as the module's files share them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/model_fit/model_fit.h"

namespace core::model_fit {

struct Data {
  std::vector<std::pair<std::string, std::string>> model_tier;
  std::map<std::string, std::string, std::less<>> model_tier_index;
  std::vector<std::pair<std::string, std::string>> prefix_tier;
  std::vector<std::pair<std::string, std::string>> task_min_tier;
  std::map<std::string, std::string, std::less<>> task_min_tier_index;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>> upgrade_picks;
  std::vector<ModelRatings> capabilities;
  std::vector<std::pair<std::string, std::string>> role_requirements;
  std::map<std::string, std::string, std::less<>> role_requirements_index;
  std::vector<std::pair<std::string, Json>> warning_messages;  // locale -> the nine texts
  std::vector<JobRecommendation> jobs;
};

// Loaded and checked on first use.
const Data& data();

}  // namespace core::model_fit
