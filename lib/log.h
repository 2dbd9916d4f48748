// Named loggers ("qov.sales", "qov.runtime", ...). A line reads "LEVEL name: message" and goes to standard
// error, or to the sink a test installs. The threshold comes from QOV_LOG_LEVEL (debug, info, warning, error;
// default info), read once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qov::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING", "ERROR".
const char* level_name(Level level);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  bool enabled(Level level) const;
  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::Debug, message); }
  void info(std::string_view message) const { log(Level::Info, message); }
  void warning(std::string_view message) const { log(Level::Warning, message); }
  void error(std::string_view message) const { log(Level::Error, message); }

 private:
  std::string name_;
};

// The logger of that name; the reference stays valid for the life of the process.
const Logger& get(std::string_view name);

// The current threshold, and a way to change it (tests, `--verbose`).
Level threshold();
void set_threshold(Level level);

using Sink = std::function<void(Level level, const std::string& name, const std::string& message)>;
// Replaces where lines go (an empty sink restores standard error) and returns the previous sink.
Sink set_sink(Sink sink);

// Collects every line logged while it lives (as "LEVEL name: message"), at every level.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line contains `fragment`.
  bool contains(std::string_view fragment) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  Sink previous_;
  Level previous_threshold_;
};

}  // namespace qov::log
