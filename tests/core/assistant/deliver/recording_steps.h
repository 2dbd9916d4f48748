// A checklist that records every call the delivery makes on it, in order, and the state each step ends in.
#pragma once

#include <mutex>

#include "core/assistant/deliver/delivery.h"

namespace core::assistant::deliver::testing {

class RecordingSteps : public Steps {
 public:
  void plan(const std::vector<StepRow>& items, const std::string& title) override {
    std::lock_guard lock(mu_);
    qov::Json rows = qov::Json::array();
    for (const auto& [id, name] : items) rows.push_back(qov::Json::array({id, name}));
    calls_.push_back(qov::Json::array({"plan", rows, title}));
  }
  void set(const std::string& step, const std::string& state, const std::optional<std::string>& detail) override {
    std::lock_guard lock(mu_);
    calls_.push_back(qov::Json::array({"set", step, state, detail ? qov::Json(*detail) : qov::Json()}));
  }
  void add(const std::string& step, const std::string& title) override {
    std::lock_guard lock(mu_);
    calls_.push_back(qov::Json::array({"add", step, title}));
  }
  using Steps::set;

  void clear() {
    std::lock_guard lock(mu_);
    calls_ = qov::Json::array();
  }
  qov::Json calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The last [state, detail] each step was set to, by step id.
  qov::Json last() const {
    std::lock_guard lock(mu_);
    qov::Json out = qov::Json::object();
    for (const auto& c : calls_) {
      if (c[0] == "set") out[c[1].get<std::string>()] = qov::Json::array({c[2], c[3]});
    }
    return out;
  }
  // The step ids of the last plan.
  qov::Json planned() const {
    std::lock_guard lock(mu_);
    qov::Json ids = qov::Json::array();
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if ((*it)[0] != "plan") continue;
      for (const auto& r : (*it)[1]) ids.push_back(r[0]);
      break;
    }
    return ids;
  }

 private:
  mutable std::mutex mu_;
  qov::Json calls_ = qov::Json::array();
};

}  // namespace core::assistant::deliver::testing
