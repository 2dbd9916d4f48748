// Work that a single `qov-server call` waits for before its process ends, such as a thread that the called function
// started and that must finish its job: registered by the module, run once, in order, after the call's answer is
// printed. A server never runs them.
#pragma once

#include <functional>

namespace sdk {

void before_call_exit(std::function<void()> hook);
void run_call_exit_hooks();

}  // namespace sdk
