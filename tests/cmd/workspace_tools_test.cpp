// `qov git`, `qov preview` and `qov safe-edit` against a scripted server: what each sends and prints, the answer's
// `error`, and the refusals made before any request.
#include <gtest/gtest.h>

#include <ctime>

#include "internal/api/problem.h"
#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// Formats epoch seconds in the local time zone, so the expected text matches the command's output
// in any zone. The cast drops the fraction, for example 1765940000.75 becomes 1765940000. The
// 32-byte buffer fits the two formats used.
std::string local(double t, const char* format) {
  const std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Each case lists the arguments, the scripted replies, the expected stdout, the requests sent, and
// an optional error. `status` prints the answer indented with sorted keys and `<` escaped. A
// non-empty `error` prints nothing and fails with "server: ". `log` skips entries that are not
// objects. A missing `-m` is refused before any request. A 403 becomes the ServerError message.
TEST(GitCommands, StatusLogAndCommit) {
  check_cases({
      {{"git", "status", "/w/shop"},
       {{{"POST", "/git/status"}, ok_json(R"({"clean":false,"branch":"main","error":"","files":[{"path":"a<b"}]})")}},
       "{\n  \"branch\": \"main\",\n  \"clean\": false,\n  \"error\": \"\",\n  \"files\": [\n    {\n"
       "      \"path\": \"a\\u003cb\"\n    }\n  ]\n}\n",
       {R"(POST /git/status {"project_path":"/w/shop"})"}},
      {{"git", "status", "/w/shop"}, {{{"POST", "/git/status"}, ok_json(R"({"error":"not a git repository"})")}}, "",
       {R"(POST /git/status {"project_path":"/w/shop"})"}, "server: not a git repository"},
      {{"git", "log", "/w/shop"},
       {{{"POST", "/git/log"},
         ok_json(R"({"commits":[{"hash":"abc1234","date":"2026-12-17 05:00","message":"First"},"x"]})")}},
       "  abc1234  2026-12-17 05:00  First\n",
       {R"(POST /git/log {"project_path":"/w/shop"})"}},
      {{"git", "log", "/w/shop"}, {{{"POST", "/git/log"}, ok_json("{}")}}, "", {R"(POST /git/log {"project_path":"/w/shop"})"}},
      {{"git", "commit", "/w/shop", "-m", "Save"},
       {{{"POST", "/git/commit"}, ok_json(R"({"success":true,"output":"[main 1a2b3c4] Save"})")}},
       "[main 1a2b3c4] Save\n",
       {R"(POST /git/commit {"message":"Save","project_path":"/w/shop"})"}},
      {{"git", "commit", "/w/shop"}, {}, "", {}, "required flag(s) \"message\" not set"},
      {{"git", "commit", "/w/shop", "-m", "x"},
       {{{"POST", "/git/commit"}, Reply{403, R"({"detail":"outside"})", {}}}},
       "",
       {R"(POST /git/commit {"message":"x","project_path":"/w/shop"})"},
       qov::api::ServerError(403, R"({"detail":"outside"})").message()},
  });
}

// The project id travels as the string "7". An `error` from start prints on stdout with a cross.
// `stop` sends a null body and prints nothing when `success` is false. A missing argument is
// refused before any request.
TEST(PreviewCommands, StartStopAndStatus) {
  check_cases({
      {{"preview", "start", "/w/shop", "7"},
       {{{"POST", "/preview/start"}, ok_json(R"({"success":true,"url":"http://127.0.0.1:5000"})")}},
       "🌐 Preview running: http://127.0.0.1:5000\n",
       {R"(POST /preview/start {"project_id":"7","project_path":"/w/shop"})"}},
      {{"preview", "start", "/w/shop", "7"}, {{{"POST", "/preview/start"}, ok_json(R"({"error":"no server"})")}},
       "❌ no server\n", {R"(POST /preview/start {"project_id":"7","project_path":"/w/shop"})"}},
      {{"preview", "start", "/w/shop", "7"}, {{{"POST", "/preview/start"}, ok_json("{}")}}, "",
       {R"(POST /preview/start {"project_id":"7","project_path":"/w/shop"})"}},
      {{"preview", "stop", "7"}, {{{"POST", "/preview/stop/7"}, ok_json(R"({"success":true})")}}, "⏹️  Preview stopped\n",
       {"POST /preview/stop/7 null"}},
      {{"preview", "stop", "7"}, {{{"POST", "/preview/stop/7"}, ok_json(R"({"success":false,"error":"x"})")}}, "",
       {"POST /preview/stop/7 null"}},
      {{"preview", "status", "7"}, {{{"GET", "/preview/status/7"}, ok_json(R"({"success":true,"url":"http://h"})")}},
       "🌐 Running: http://h\n", {"GET /preview/status/7"}},
      {{"preview", "status", "7"}, {{{"GET", "/preview/status/7"}, ok_json(R"({"success":false})")}},
       "⏹️  Not running\n", {"GET /preview/status/7"}},
      {{"preview", "start", "/w/shop"}, {}, "", {}, "accepts 2 arg(s), received 1"},
  });
}

TEST(SafeEditCommands, SwitchListRestoreAndVerify) {
  // `t` equals `created_at` in `cp`. `cp` is left without its closing brace so that each case can
  // add a note and close it.
  const double t = 1765940000.75;
  const std::string cp = R"({"id":"0123456789abcdef","task_id":"t1","ref_type":"git","files_changed":["a"],)"
                         R"("files_changed_count":3,"status":"ok","created_at":1765940000.75)";
  // `status` asks for 5 checkpoints and shows the id cut to 8 characters and the time to the
  // minute. `checkpoints` asks for 20 and shows the full id with seconds. It adds " — note" only
  // when the note is non-empty. A bad id fails on the number parse. `verify` prints the duration
  // to one decimal, so 1.25 shows as 1.2. When `skipped_reason` is set, it is shown in place of
  // `stderr_summary`.
  check_cases({
      {{"safe-edit", "on", "4"}, {{{"PUT", "/projects/4"}, ok_json(R"({"id":4,"name":"Shop"})")}},
       "Safe Edit Mode enabled for project 4.\n", {R"(PUT /projects/4 {"safe_edit_mode":true})"}},
      {{"safe-edit", "off", "4"}, {{{"PUT", "/projects/4"}, ok_json(R"({"id":4,"name":"Shop"})")}},
       "Safe Edit Mode disabled for project 4.\n", {R"(PUT /projects/4 {"safe_edit_mode":false})"}},
      {{"safe-edit", "on", "abc"}, {}, "", {}, "invalid project id: strconv.Atoi: parsing \"abc\": invalid syntax"},
      {{"safe-edit", "status", "4"},
       {{{"GET", "/projects/4/checkpoints"}, ok_json("[" + cp + "}]")}},
       "Project 4 — recent checkpoints (1):\n  • 01234567  [git]  " + local(t, "%Y-%m-%d %H:%M") +
           "  files=3  status=ok\n",
       {"GET /projects/4/checkpoints?limit=5"}},
      {{"safe-edit", "status", "4"}, {{{"GET", "/projects/4/checkpoints"}, ok_json("[]")}},
       "Project 4 — recent checkpoints (0):\n  (none yet)\n", {"GET /projects/4/checkpoints?limit=5"}},
      {{"safe-edit", "checkpoints", "4"},
       {{{"GET", "/projects/4/checkpoints"},
         ok_json("[" + cp + R"(,"note":""},)" + cp + R"(,"note":"nightly"}])")}},
       "0123456789abcdef  " + local(t, "%Y-%m-%d %H:%M:%S") + "  [git]  files=3  ok\n" + "0123456789abcdef  " +
           local(t, "%Y-%m-%d %H:%M:%S") + "  [git]  files=3  ok — nightly\n",
       {"GET /projects/4/checkpoints?limit=20"}},
      {{"safe-edit", "checkpoints", "4"}, {{{"GET", "/projects/4/checkpoints"}, ok_json("[]")}}, "No checkpoints yet.\n",
       {"GET /projects/4/checkpoints?limit=20"}},
      {{"safe-edit", "restore", "4", "cp1"},
       {{{"POST", "/projects/4/checkpoints/cp1/restore"}, ok_json(R"({"ok":true,"checkpoint_id":"cp1"})")}},
       "Restored.\n", {"POST /projects/4/checkpoints/cp1/restore null"}},
      {{"safe-edit", "restore", "4", "cp1"},
       {{{"POST", "/projects/4/checkpoints/cp1/restore"}, ok_json(R"({"ok":false,"error":"dirty tree"})")}},
       "", {"POST /projects/4/checkpoints/cp1/restore null"}, "restore failed: dirty tree"},
      {{"safe-edit", "verify", "4"},
       {{{"POST", "/projects/4/verify"},
         ok_json(R"({"ok":false,"project_type":"node","command":"node --check","duration_s":1.25,)"
                 R"("stderr_summary":"SyntaxError","skipped_reason":""})")}},
       "❌ FAIL  type=node  cmd=node --check  duration=1.2s\n  stderr: SyntaxError\n",
       {"POST /projects/4/verify null"}},
      {{"safe-edit", "verify", "4"},
       {{{"POST", "/projects/4/verify"},
         ok_json(R"({"ok":true,"project_type":"unknown","command":"","duration_s":0,"stderr_summary":"x",)"
                 R"("skipped_reason":"no verifier"})")}},
       "✅ PASS  type=unknown  cmd=  duration=0.0s\n  skipped: no verifier\n", {"POST /projects/4/verify null"}},
  });
}

}  // namespace
