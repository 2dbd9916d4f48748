/*
 * Keeps one process-wide threshold and one optional sink behind named loggers. get hands out one
 * Logger per name, and Logger::log drops lines below the threshold and passes the rest to the
 * sink, or formats them onto standard error, under one mutex. Capture swaps in its own sink and
 * the Debug threshold while it lives and puts both back when destroyed, so nested captures have to
 * end in the reverse order of their start.
 */
#include "lib/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <strings.h>

namespace qov::log {
namespace {

// Matched without regard to case; an unset variable or any other value gives Info.
Level level_from_env() {
  const char* v = std::getenv("QOV_LOG_LEVEL");
  if (v == nullptr) return Level::Info;
  if (strcasecmp(v, "debug") == 0) return Level::Debug;
  if (strcasecmp(v, "warning") == 0 || strcasecmp(v, "warn") == 0) return Level::Warning;
  if (strcasecmp(v, "error") == 0) return Level::Error;
  return Level::Info;
}

std::atomic<int>& threshold_value() {
  // A function-local static, so QOV_LOG_LEVEL is read on first use only; later changes come from
  // set_threshold alone.
  static std::atomic<int> value{static_cast<int>(level_from_env())};
  return value;
}

std::mutex& sink_mutex() {
  static std::mutex mu;
  return mu;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Compares the enum's numbers: with the threshold at Warning (30), Debug (10) and Info (20) are
// dropped.
bool Logger::enabled(Level level) const { return static_cast<int>(level) >= threshold_value().load(); }

void Logger::log(Level level, std::string_view message) const {
  if (!enabled(level)) return;
  std::string text(message);
  // The sink runs while this lock is held, so a sink must not log itself; the lock also keeps
  // lines from different threads whole.
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(level, name_, text);
    return;
  }
  std::string line = std::string(level_name(level)) + " " + name_ + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

const Logger& get(std::string_view name) {
  static std::mutex mu;
  // std::less<> lets find take the string_view without building a string; entries are never
  // removed, which keeps returned references valid.
  static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::lock_guard lock(mu);
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    it = loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *it->second;
}

Level threshold() { return static_cast<Level>(threshold_value().load()); }

void set_threshold(Level level) { threshold_value().store(static_cast<int>(level)); }

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

Capture::Capture() : previous_threshold_(threshold()) {
  // The sink holds this, which the destructor makes safe by removing it; lines match the standard
  // error format without the newline.
  previous_ = set_sink([this](Level level, const std::string& name, const std::string& message) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(level_name(level)) + " " + name + ": " + message);
  });
  set_threshold(Level::Debug);
}

Capture::~Capture() {
  set_sink(std::move(previous_));
  set_threshold(previous_threshold_);
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool Capture::contains(std::string_view fragment) const {
  std::lock_guard lock(mu_);
  for (const auto& line : lines_) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qov::log
