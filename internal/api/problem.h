// Problems: every failure of a server call, as one sentence for people and a next step.
//
// A Problem comes from the server's own `problem` object in an error answer, from the built-in table of kinds
// (by status, or by what went wrong before any answer), or is made locally by a caller that could not read an
// answer. It travels as a qov::Error carrying the Problem as its payload: `AsProblem(err)` finds it, also when the
// error was wrapped.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

struct Problem : ErrorPayload {
  std::string Kind;
  std::string Title;
  std::string Hint;
  std::string Action;  // retry, settings, signin, locate, privacy, ask_qov, get_ready, start_editor, or empty
  std::string Detail;  // the server's trimmed answer, or the transport's own message
  int Status = 0;      // HTTP status; 0 when no answer came or the problem was made here

  // Title, then the hint on its own line, then "Details: " and the detail when QOV_DEBUG is exactly "1".
  std::string Error() const;
  // The problem as an error value (message = Error(), payload = this problem).
  qov::Error AsError() const;
  // {kind, title, hint, action, detail}; the status is not part of it.
  Json ToJSON() const;
};

// The built-in table: kind -> row (detail empty, status 0).
const std::map<std::string, Problem, std::less<>>& problemKinds();
// The row of `kind`, or the row `unknown` when the table lacks it.
Problem LookupKind(std::string_view kind);

// The kind the table gives to an error answer of this status.
std::string statusKind(int status);

// An error answer as a problem: the server's own `problem` object when it has a title, else the table's row for
// the status; the detail is the trimmed body unless the server's problem has its own.
qov::Error ServerError(int status, std::string_view body);

// A failure before any answer as a problem (time-out, refused, reset, end of stream, no such host, unreachable,
// or another failure of the request), or `err` unchanged when it matches no rule. A Problem stays as it is.
qov::Error TransportError(const qov::Error& err);

// A copy of the row of `kind` (or `unknown`) with this detail and status 0.
Problem LocalProblem(std::string_view kind, std::string detail);

// The Problem carried by `err` or one of its causes, or nullptr.
const Problem* AsProblem(const qov::Error& err);

}  // namespace qov::api
