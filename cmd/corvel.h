// `qov corvel <prompt>`: one request to Corvel, the advisor, over the project's activity socket; only its status
// lines and its final answer are printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cmd/command.h"
#include "cmd/prompter.h"
#include "lib/clock.h"
#include "lib/error.h"

namespace qov::cmd {

inline constexpr std::chrono::minutes kCorvelTimeLimit{5};

// Connects to the project's socket at `ws`, sends the request and waits up to `limit` on `clock` (from the send) for
// the result. The connection is closed on every way out.
Status corvelAsk(Output& out, std::string_view ws, int64_t project, std::string_view prompt,
                 std::chrono::milliseconds limit = kCorvelTimeLimit, const Clock& clock = steadyClock());

void addCorvelCommand(Command& root);

}  // namespace qov::cmd
