// `qov task <description>` and `qov quickstart [prompt]`: a task sent on a project's activity feed, and the agents'
// activity followed until the task is complete, the feed ends or one of two limits passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/command.h"
#include "cmd/prompter.h"
#include "internal/api/stream.h"
#include "lib/clock.h"
#include "lib/error.h"

namespace qov::cmd {

// The three ways a follow ends without the task, each as the command words it.
struct FollowTexts {
  std::string total;   // the total limit passed
  std::string idle;    // no event within the idle limit
  std::string closed;  // the feed ended
};

// What an event does: nothing (the loop goes on) or the command's end with that status.
using FollowHandler = std::function<std::optional<Status>(const api::ActivityEvent& event)>;

// One wait at a time for the first of an event, the feed's end, the idle limit (restarted at each event, before the
// event is handled) and the total limit, both read on `clock` from now. An `error` event (a task the host cannot
// run) ends the follow with its text.
Status followFeed(api::WSClient& client, const Clock& clock, std::chrono::nanoseconds total,
                  std::chrono::nanoseconds idle, const FollowTexts& texts, const FollowHandler& handler);

// Standard input as the task command sees it: a terminal unless fstat shows another kind than a character device.
bool stdinIsTerminal(std::FILE* in);

// Where the task command reads answers and writes; the clock runs its limits.
struct TaskIO {
  Output& out;
  std::FILE* in = stdin;
  bool terminal = true;
  const Clock& clock = steadyClock();
};

// The task command after its flags and configuration: opens the feed at `ws`, sends the task and follows it.
Status runTask(const TaskIO& io, std::string_view ws, int64_t project, const std::string& task,
               std::chrono::nanoseconds total, std::chrono::nanoseconds idle);

inline constexpr std::chrono::hours kQuickStartTotal{4};
inline constexpr std::chrono::minutes kQuickStartIdle{30};

void addTaskCommands(Command& root);  // `task` and `quickstart`

}  // namespace qov::cmd
