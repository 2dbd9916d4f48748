// The two shapes of result that every check builds: a run of a tool, and a skip before anything ran.
#pragma once

#include <string>

#include "core/edit_gate/edit_gate.h"

namespace core::edit_gate::detail {

// `ok` when the tool returned 0, with the runner's duration and tails unchanged.
inline VerifyResult run_result(const std::string& type, const std::string& command, const RunOutcome& r) {
  VerifyResult v;
  v.ok = r.returncode == 0;
  v.project_type = type;
  v.command = command;
  v.duration_s = r.duration;
  v.stderr_summary = r.stderr_summary;
  v.stdout_tail = r.stdout_tail;
  return v;
}

// A passing result that says why no check ran.
inline VerifyResult skip_result(const std::string& type, const std::string& command, const std::string& reason,
                                double duration = 0.0) {
  VerifyResult v;
  v.ok = true;
  v.project_type = type;
  v.command = command;
  v.duration_s = duration;
  v.skipped_reason = reason;
  return v;
}

}  // namespace core::edit_gate::detail
