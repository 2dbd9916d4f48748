// `qov runtime` audit, summary, memory, project notes, lessons, gates and messages against a scripted server.
#include <gtest/gtest.h>

#include <ctime>

#include "internal/api/problem.h"
#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// Formats a Unix timestamp as local HH:MM:SS, the way the expected screens are built, so the cases
// pass in any time zone; the 16-byte buffer holds the eight characters and the terminator.
std::string hms(double t) {
  // The cast truncates, so 1765940000.9 becomes 1765940000 and the expected line shows only the
  // whole second.
  const std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// Audit with no flags asks for project 1 with limit=20, shows an empty status as [ok] and a
// missing agent_id as system, and lets a long action push its status column right. Summary prints
// 12.25 credits as 12.2. Memory sorts the keys (big, exact, list, long), prints 1000000 as 1e+06
// and null as <nil>, keeps a 60-character value whole, and cuts a 61-character one to 57 plus
// "...". A 500 reply leaves nothing printed and prefixes the server error's message.
TEST(RuntimeRecords, AuditSummaryAndMemory) {
  // Matches both audit timestamps, so hms(t) gives the time the command prints.
  const double t = 1765940000.9;
  const std::string v61(61, 'v'), v60(60, 'w');
  check_cases({
      {{"runtime", "audit"},
       {{{"GET", "/runtime/audit/1"},
         ok_json(R"([{"timestamp":1765940000.9,"agent_id":3,"action":"file.write","status":""},)"
                 R"({"timestamp":1765940000.9,"action":"a.very.long.action.name.indeed","status":"failed"}])")}},
       "  AUDIT TRAIL (project 1, last 20)\n\n  " + hms(t) + "  agent#3       file.write              [ok]\n  " +
           hms(t) + "  system        a.very.long.action.name.indeed  [failed]\n",
       {"GET /runtime/audit/1?limit=20"}},
      {{"runtime", "audit", "--project", "4", "--limit", "5"}, {{{"GET", "/runtime/audit/4"}, ok_json("[]")}},
       "  No audit entries yet.\n", {"GET /runtime/audit/4?limit=5"}},
      {{"runtime", "summary"},
       {{{"GET", "/runtime/audit/1/summary"},
         ok_json(R"({"total_credits":12.25,"agents":{"builder":{"actions":3,"credits":12.25}}})")}},
       "  RUNTIME SUMMARY (project 1)\n\n  Total Credits: 12.2\n\n  AGENT           ACTIONS  CREDITS\n"
       "  builder                3     12.2\n",
       {"GET /runtime/audit/1/summary"}},
      {{"runtime", "memory", "--project", "2"},
       {{{"GET", "/runtime/memory/2"},
         ok_json(R"({"design":{"big":1000000,"long":")" + v61 + R"(","exact":")" + v60 + R"(","list":[1,"a",null]}})")}},
       "  SHARED MEMORY (project 2)\n\n  [DESIGN]\n    big                  1e+06\n    exact                " + v60 +
           "\n    list                 [1 a <nil>]\n    long                 " + std::string(57, 'v') + "...\n\n",
       {"GET /runtime/memory/2"}},
      {{"runtime", "memory"}, {{{"GET", "/runtime/memory/1"}, ok_json("{}")}}, "  Shared memory is empty.\n",
       {"GET /runtime/memory/1"}},
      {{"runtime", "summary"}, {{{"GET", "/runtime/audit/1/summary"}, Reply{500, "boom", {}}}}, "",
       {"GET /runtime/audit/1/summary"}, "failed to get summary: " + qov::api::ServerError(500, "boom").message()},
  });
}

// Project notes are printed as stored when has_memory is true; an empty note gets the hint
// instead. A lesson's 81-character detail is cut to 77 plus "...", its severity is shown in
// capitals, and a confidence of 0.125 shows as 12%. In messages, --limit becomes the query, a
// message without from_agent_id shows as system, and a message without a subject or body adds no
// extra lines.
TEST(RuntimeRecords, NotesLessonsAndMessages) {
  // Matches both message timestamps.
  const double t = 1765940100;
  check_cases({
      {{"runtime", "project-notes"},
       {{{"GET", "/runtime/project-notes/1"}, ok_json(R"({"project_id":1,"memory":"# Notes","has_memory":true})")}},
       "# Notes\n", {"GET /runtime/project-notes/1"}},
      {{"runtime", "project-notes"},
       {{{"GET", "/runtime/project-notes/1"}, ok_json(R"({"project_id":1,"memory":"","has_memory":false})")}},
       "  No project memory yet. Run a task first.\n", {"GET /runtime/project-notes/1"}},
      {{"runtime", "lessons"},
       {{{"GET", "/runtime/lessons/1"},
         ok_json(R"([{"summary":"Pin versions","detail":")" + std::string(81, 'd') +
                 R"(","severity":"high","source":"qa","confidence":0.125,"occurrences":2,"is_active":false}])")}},
       "  LESSONS (project 1)\n\n  [HIGH] Pin versions [inactive]\n         " + std::string(77, 'd') +
           "...\n         confidence=12% occurrences=2 source=qa\n\n",
       {"GET /runtime/lessons/1"}},
      {{"runtime", "messages", "--limit", "2"},
       {{{"GET", "/runtime/messages/1"},
         ok_json(R"([{"kind":"request","from_agent_id":2,"subject":"Colors?","body":"Which palette?","timestamp":1765940100},)"
                 R"({"kind":"note","body":"","timestamp":1765940100}])")}},
       "  AGENT MESSAGES (project 1, last 2)\n\n  " + hms(t) + "  [request]  agent#2 → all\n         Subject: Colors?\n"
       "         Which palette?\n\n  " + hms(t) + "  [note]  system → all\n\n",
       {"GET /runtime/messages/1?limit=2"}},
  });
}

// Gates lists each config and each pending request with its id, followed by how to resolve them;
// with nothing pending, only the short notice follows the empty table. Gate-resolve sends its JSON
// keys in sorted order with decided_by set to cli and feedback defaulting to "". When neither flag
// or both flags are given, gate-resolve fails before any request, as does gate-config with neither
// flag. Gate-config with both --enable and --disable sends enabled true. An auto-approve of 0 is
// left out of the body, while 30 is sent and echoed as seconds. A 404 reply is still recorded as
// sent before the error.
TEST(RuntimeRecords, GatesResolveAndConfigure) {
  // Matches the pending request's timestamp.
  const double t = 1765940200;
  check_cases({
      {{"runtime", "gates", "--project", "3"},
       {{{"GET", "/runtime/gates/3"},
         ok_json(R"({"configs":{"code_review":true},"pending":[{"request_id":"9","gate_type":"design_review","timestamp":1765940200}]})")}},
       "  GATES (project 3)\n\n  GATE TYPE          ENABLED\n  code_review          ON\n\n  PENDING APPROVALS (1)\n  " +
           hms(t) + "  design_review     id=9\n\n  Resolve with:\n    qov runtime gate-resolve <id> --approve\n"
           "    qov runtime gate-resolve <id> --reject --feedback \"reason\"\n",
       {"GET /runtime/gates/3"}},
      {{"runtime", "gates"}, {{{"GET", "/runtime/gates/1"}, ok_json(R"({"configs":{},"pending":[]})")}},
       "  GATES (project 1)\n\n  GATE TYPE          ENABLED\n\n  No pending approvals.\n", {"GET /runtime/gates/1"}},
      {{"runtime", "gate-resolve", "9", "--approve", "--feedback", "fine"},
       {{{"POST", "/runtime/gates/resolve/9"}, ok_json("{}")}},
       "  ✅ Gate 9 approved\n",
       {R"(POST /runtime/gates/resolve/9 {"approved":true,"decided_by":"cli","feedback":"fine"})"}},
      {{"runtime", "gate-resolve", "9", "--reject", "--feedback", "too dark"},
       {{{"POST", "/runtime/gates/resolve/9"}, ok_json("{}")}},
       "  ❌ Gate 9 rejected: too dark\n",
       {R"(POST /runtime/gates/resolve/9 {"approved":false,"decided_by":"cli","feedback":"too dark"})"}},
      {{"runtime", "gate-resolve", "9"}, {}, "", {}, "specify --approve or --reject"},
      {{"runtime", "gate-resolve", "9", "--approve", "--reject"}, {}, "", {}, "cannot both approve and reject"},
      {{"runtime", "gate-config", "qa_approval"}, {}, "", {}, "specify --enable or --disable"},
      {{"runtime", "gate-config", "qa_approval", "--enable", "--disable", "--auto-approve", "0"},
       {{{"PUT", "/runtime/gates/1/qa_approval"}, ok_json("{}")}},
       "  ✓ Gate 'qa_approval' enabled for project 1\n",
       {R"(PUT /runtime/gates/1/qa_approval {"enabled":true})"}},
      {{"runtime", "gate-config", "qa_approval", "--disable", "--auto-approve", "30", "--project", "2"},
       {{{"PUT", "/runtime/gates/2/qa_approval"}, ok_json("{}")}},
       "  ✓ Gate 'qa_approval' disabled for project 2\n    Auto-approve after: 30s\n",
       {R"(PUT /runtime/gates/2/qa_approval {"auto_approve_after":30,"enabled":false})"}},
      {{"runtime", "gate-resolve", "9", "--approve"},
       {{{"POST", "/runtime/gates/resolve/9"}, Reply{404, "gone", {}}}},
       "",
       {R"(POST /runtime/gates/resolve/9 {"approved":true,"decided_by":"cli","feedback":""})"},
       "failed to resolve gate: " + qov::api::ServerError(404, "gone").message()},
  });
}

}  // namespace
