/*
 * Tests how failures become Problem values. ServerError turns an HTTP status and body into a
 * Problem, preferring a server-sent problem object with a non-empty title over the built-in row
 * for that status. TransportError maps failures that happened before any answer arrived, and
 * LocalProblem builds a Problem from a kind name and a detail. AsProblem reads the Problem payload
 * back out of an Error. Problem::Error renders the title and hint, adding the detail only when
 * QOV_DEBUG is exactly "1", so DebugEnv fixes that variable for each scope to keep the rendered
 * messages predictable.
 */
#include "internal/api/problem.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/http.h"
#include "tests/internal/config/temp_home.h"

namespace qov::api {
namespace {

// Sets QOV_DEBUG for one scope (nullptr unsets it).
struct DebugEnv : qov::testing::ScopedEnv {
  explicit DebugEnv(const char* value) : ScopedEnv("QOV_DEBUG", value) {}
};

// A copy: the payload lives only as long as the error that carries it.
Problem problem_of(const Error& e) {
  // If the error carries no Problem, the failed expectation is recorded and a default Problem is
  // returned. The caller's later checks then run on empty fields instead of dereferencing null.
  const Problem* p = AsProblem(e);
  EXPECT_NE(p, nullptr) << e.message();
  return p ? *p : Problem();
}

// Several statuses share a row: 400 and 422 give invalid_input, 500 and 502 give server_error, and
// statuses the table lacks, such as 418 and 401, fall back to unknown. Only 400, 422, 403 and 413
// have an empty action; every other row offers retry.
TEST(ServerError, StatusesWithoutAServerProblemTakeTheTableRow) {
  // With debug unset, the message below has no Details line.
  DebugEnv debug(nullptr);
  struct Case {
    int status;
    std::string kind, title, hint, action;
  };
  std::vector<Case> cases = {
      {400, "invalid_input", "Some of what was entered cannot be used.", "Check what you typed or picked, then try again.", ""},
      {422, "invalid_input", "Some of what was entered cannot be used.", "Check what you typed or picked, then try again.", ""},
      {403, "not_allowed", "This is not allowed from here.", "Open the Qov app on this computer and do it there.", ""},
      {404, "not_found", "That is no longer there.", "It may have been moved or deleted. Refresh, then try again.", "retry"},
      {409, "conflict", "This changed while you were working on it.", "Refresh, then try again.", "retry"},
      {413, "file_too_large", "This file is too large.", "Pick a smaller file, or make this one smaller first.", ""},
      {429, "rate_limit", "Too many requests at once.", "Wait a few seconds, then try again.", "retry"},
      {503, "server_down", "Qov is not answering right now.",
       "It may be starting or restarting. Wait a few seconds, then try again.", "retry"},
      {504, "timeout", "This took too long and was stopped.", "Try again. If it keeps happening, ask for a smaller step.",
       "retry"},
      {500, "server_error", "Something went wrong inside Qov.",
       "Try again. If it keeps happening, send feedback from the Help menu.", "retry"},
      {502, "server_error", "Something went wrong inside Qov.",
       "Try again. If it keeps happening, send feedback from the Help menu.", "retry"},
      {418, "unknown", "Something went wrong.", "Try again.", "retry"},
      {401, "unknown", "Something went wrong.", "Try again.", "retry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The body has no problem member, so the table row decides everything. The leading spaces and
    // the trailing newline are trimmed before the body becomes Detail.
    Error e = ServerError(c.status, "  {\"detail\":\"why\"}\n");
    Problem p = problem_of(e);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Title, c.title);
    EXPECT_EQ(p.Hint, c.hint);
    EXPECT_EQ(p.Action, c.action);
    EXPECT_EQ(p.Detail, "{\"detail\":\"why\"}");
    EXPECT_EQ(p.Status, c.status);
    // With debug off, the message is the title and the hint joined by a single newline.
    EXPECT_EQ(e.message(), c.title + "\n" + c.hint);
  }
}

TEST(ServerError, TheServersOwnProblemWinsWhenItHasATitle) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string kind, title, hint, action, detail;
  };
  const std::string busy = R"({"problem":{"kind":"busy","title":"Already on it.","hint":"Wait.","action":""}})";
  const std::string own_detail = R"({"problem":{"kind":"build_failed","title":"Build broke.","detail":"line 3"}})";
  const std::string strange = R"({"problem":{"kind":"brand_new","title":"New thing.","hint":"Do it.","action":"dance"}})";
  // In the fallback cases the table row stays: the problem's title is empty, the problem is a
  // string instead of an object, or a member has the wrong type. In each, the whole body becomes
  // Detail.
  const std::string empty_title = R"({"problem":{"kind":"busy","title":"","hint":"x"}})";
  const std::string not_object = R"({"problem":"busy"})";
  const std::string bad_type = R"({"problem":{"kind":7,"title":"Seven."}})";
  // Once the server's problem wins, its kind is taken as given even when the table lacks it, as
  // with brand_new. Its own detail replaces the body. Hint and action that it leaves out stay
  // empty instead of coming from the table's 500 row. Without its own detail, the trimmed body
  // becomes Detail, so `"\n" + busy + " "` gives busy.
  std::vector<Case> cases = {
      {"server problem, no detail", 500, "\n" + busy + " ", "busy", "Already on it.", "Wait.", "", busy},
      {"server problem with detail", 500, own_detail, "build_failed", "Build broke.", "", "", "line 3"},
      {"kind the table lacks", 400, strange, "brand_new", "New thing.", "Do it.", "dance", strange},
      {"empty title falls back", 409, empty_title, "conflict", "This changed while you were working on it.",
       "Refresh, then try again.", "retry", empty_title},
      {"problem not an object", 404, not_object, "not_found", "That is no longer there.",
       "It may have been moved or deleted. Refresh, then try again.", "retry", not_object},
      {"member of the wrong type", 422, bad_type, "invalid_input", "Some of what was entered cannot be used.",
       "Check what you typed or picked, then try again.", "", bad_type},
      {"body not JSON", 503, "Service Unavailable", "server_down", "Qov is not answering right now.",
       "It may be starting or restarting. Wait a few seconds, then try again.", "retry", "Service Unavailable"},
      {"empty body", 500, "", "server_error", "Something went wrong inside Qov.",
       "Try again. If it keeps happening, send feedback from the Help menu.", "retry", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = problem_of(ServerError(c.status, c.body));
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Title, c.title);
    EXPECT_EQ(p.Hint, c.hint);
    EXPECT_EQ(p.Action, c.action);
    EXPECT_EQ(p.Detail, c.detail);
    EXPECT_EQ(p.Status, c.status);
  }
}

// Only the exact text "1" enables details. "true", "0", " 1" with a leading space, and the empty
// string all count as off, the same as unset.
TEST(ProblemError, DetailOnlyWhenDebugIsExactlyOne) {
  // LocalProblem takes the conflict row's title and hint and keeps the given text as Detail.
  Problem p = LocalProblem("conflict", "etag mismatch");
  struct Case {
    const char* debug;
    std::string want;
  };
  const std::string base = "This changed while you were working on it.\nRefresh, then try again.";
  std::vector<Case> cases = {
      {nullptr, base},
      {"1", base + "\nDetails: etag mismatch"},
      {"true", base},
      {"0", base},
      {" 1", base},
      {"", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug ? c.debug : "<unset>");
    DebugEnv debug(c.debug);
    EXPECT_EQ(p.Error(), c.want);
  }
  // A Problem with only a title renders just that title. With debug on, a detail is appended after
  // it even though there is no hint line.
  DebugEnv debug("1");
  Problem no_hint;
  no_hint.Title = "Only a title.";
  EXPECT_EQ(no_hint.Error(), "Only a title.");
  no_hint.Detail = "d";
  EXPECT_EQ(no_hint.Error(), "Only a title.\nDetails: d");
}

TEST(TransportError, FailuresBeforeAnAnswerMapToKinds) {
  using http::FailureKind;
  // Builds an error that carries a TransportFailure payload. Across the cases only the kind and
  // the text vary; the method and address stay fixed.
  auto failure = [](FailureKind kind, std::string text) {
    return Error(text).with_payload(http::TransportFailure(kind, "GET", "http://127.0.0.1:1/x", "r"));
  };
  struct Case {
    std::string name;
    Error err;
    std::string kind;  // empty: returned unchanged
  };
  // Kinds map as follows: timeout to timeout; refused, reset, end of stream and other to
  // server_down; no such host and unreachable to offline.
  std::vector<Case> cases = {
      {"time-out", failure(FailureKind::timeout, "Get \"x\": timeout: no complete answer within 15s"), "timeout"},
      {"refused", failure(FailureKind::refused, "Get \"x\": dial tcp 127.0.0.1:1: connection refused"), "server_down"},
      {"reset", failure(FailureKind::reset, "Get \"x\": read tcp: connection reset by peer"), "server_down"},
      {"end of stream", failure(FailureKind::end_of_stream, "Get \"x\": EOF"), "server_down"},
      {"no such host", failure(FailureKind::no_such_host, "Get \"x\": lookup nope: no such host"), "offline"},
      {"unreachable", failure(FailureKind::unreachable, "Get \"x\": network is unreachable"), "offline"},
      {"other failure of the request", failure(FailureKind::other, "Get \"x\": SSL certificate problem"),
       "server_down"},
      {"text only: refused", Error("dial: Connection Refused"), "server_down"},
      {"text only: unexpected EOF", Error("read: unexpected EOF"), "server_down"},
      {"text only: no such host", Error("lookup x: no such host"), "offline"},
      {"wrapped failure", Error::wrap("while saving: %w", failure(FailureKind::timeout, "slow")), "timeout"},
      {"plain error", Error("json: cannot unmarshal string"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error out = TransportError(c.err);
    // Errors with nothing to map come back with the same message and no Problem attached.
    if (c.kind.empty()) {
      EXPECT_EQ(AsProblem(out), nullptr);
      EXPECT_EQ(out.message(), c.err.message());
      continue;
    }
    // A mapped error carries its kind's table title, keeps the original message as Detail, and has
    // Status 0 because no HTTP answer exists.
    Problem p = problem_of(out);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Title, LookupKind(c.kind).Title);
    EXPECT_EQ(p.Detail, c.err.message());
    EXPECT_EQ(p.Status, 0);
  }
  // A problem passes through unchanged, also when wrapped.
  Error already = Error::wrap("step: %w", LocalProblem("busy", "x").AsError());
  // An error that already holds a Problem passes through unchanged, message included, even when
  // wrapped.
  Error out = TransportError(already);
  EXPECT_EQ(out.message(), already.message());
  EXPECT_EQ(problem_of(out).Kind, "busy");
}

TEST(ProblemTable, LookupsAndLocalProblems) {
  // A kind that only the server sends is still in the table with its texts.
  Problem p = LocalProblem("engine_missing", "godot not found");
  // The table row fills title, hint and action, and the second argument becomes Detail. Status
  // stays 0 because no answer was involved.
  EXPECT_EQ(p.Title, "The tools for games are not installed yet.");
  EXPECT_EQ(p.Hint, "Open Get Qov ready and add Games.");
  EXPECT_EQ(p.Action, "get_ready");
  EXPECT_EQ(p.Detail, "godot not found");
  EXPECT_EQ(p.Status, 0);
  // A kind the table lacks becomes the unknown row, and its kind is rewritten to `unknown`.
  Problem u = LocalProblem("no_such_kind", "d");
  EXPECT_EQ(u.Kind, "unknown");
  EXPECT_EQ(u.Title, "Something went wrong.");
  EXPECT_EQ(u.Hint, "Try again.");
  Problem unreadable = LocalProblem("unexpected_answer", "");
  EXPECT_EQ(unreadable.Title, "Qov sent an answer this screen could not read.");
  EXPECT_EQ(unreadable.Hint, "Try again. Updating Qov may fix it.");
  // Every row is complete: a title that is one sentence, and the kind as its key.
  for (const auto& [kind, row] : problemKinds()) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(row.Kind, kind);
    EXPECT_FALSE(row.Title.empty());
    EXPECT_EQ(row.Title.back(), '.');
    EXPECT_FALSE(row.Hint.empty());
    EXPECT_TRUE(row.Detail.empty());
  }
  // ToJSON writes kind, title, hint, action and detail in that fixed order, not sorted, and leaves
  // Status out.
  EXPECT_EQ(p.ToJSON().dump(),
            R"({"kind":"engine_missing","title":"The tools for games are not installed yet.","hint":"Open Get Qov ready and add Games.","action":"get_ready","detail":"godot not found"})");
}

}  // namespace
}  // namespace qov::api
