// Permission classes, the deny rules, the declared class, the description and the manifest reader.
#include <gtest/gtest.h>

#include <fstream>

#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace tc = core::assistant::tool_catalog;
using qov::Json;

// Only non-empty texts are set, so a case can give a description without a summary.
Json op_text(const std::string& summary, const std::string& description = "") {
  Json op = Json::object();
  if (!summary.empty()) op["summary"] = summary;
  if (!description.empty()) op["description"] = description;
  return op;
}

struct ClassCase {
  const char* method;
  const char* path;
  Json op;
  const char* expected;
};

// Rules apply in order and the method's case is ignored. DELETE is destructive even with spend
// text ("costs money"), and GET is read even on paths or text that would otherwise mean outward or
// spend. Outward comes from path parts such as publish/render or deploy/estimate, or from the word
// outward in summary or description in any case.
TEST(PermissionClass, RulesInOrderDestructiveReadOutwardSpendWrite) {
  const std::vector<ClassCase> cases = {
      {"DELETE", "/projects/{id}/publish/render", Json::object(), "destructive"},
      {"delete", "/x", op_text("costs money"), "destructive"},
      {"GET", "/render/deploy", op_text("paid outward"), "read"},
      {"Get", "/images/generate", Json::object(), "read"},
      {"POST", "/x/publish/render", Json::object(), "outward"},
      {"post", "/projects/{id}/deploy/estimate", Json::object(), "outward"},
      {"PUT", "/things", op_text("Sends it outward"), "outward"},
      {"POST", "/things", op_text("", "an OUTWARD call"), "outward"},
      {"POST", "/gamedev/{project}/concept/from-prompt", Json::object(), "write"},
      {"POST", "/gamedev/{project}/concept/from-prompt/again", Json::object(), "spend"},
      {"POST", "/gamedev/{project}/pipeline/run", Json::object(), "write"},
      {"POST", "/rd-cost/generate", Json::object(), "write"},
      {"POST", "/images/generate", Json::object(), "spend"},
      {"PATCH", "/voice/tts", Json::object(), "spend"},
      {"POST", "/voice/ttsx", Json::object(), "write"},
      {"POST", "/meetings/{id}/run", Json::object(), "spend"},
      {"POST", "/meetings/run", Json::object(), "write"},
      {"POST", "/things", Json::object(), "write"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tc::permission_class(c.method, c.path, c.op), c.expected) << c.method << " " << c.path;
  }
}

// Spend words are matched as whole words in any case, in the summary or in the description alone:
// spend, paid, cost or costs money, credit or credits, billable. A preceding no, without or never
// cancels the word, and spending, unpaid and creditable do not match.
TEST(PermissionClass, SpendWordsInTheOperationText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Will spend your balance", "spend"},
      {"SPEND it", "spend"},
      {"no spend at all", "write"},
      {"without spend", "write"},
      {"never spend", "write"},
      {"spending is fine", "write"},
      {"a paid model", "spend"},
      {"no paid model", "write"},
      {"an unpaid invoice", "write"},
      {"this costs money", "spend"},
      {"may cost money", "spend"},
      {"uses credits", "spend"},
      {"one Credit", "spend"},
      {"billable call", "spend"},
      {"creditable", "write"},
  };
  for (const auto& [text, expected] : cases) {
    // Each text runs twice, once as the summary and once as the description with no summary, and
    // must classify the same both times.
    EXPECT_EQ(tc::permission_class("post", "/things", op_text(text)), expected) << text;
    EXPECT_EQ(tc::permission_class("post", "/things", op_text("", text)), expected) << text;
  }
}

struct DenyCase {
  const char* method;
  const char* path;
  Json op;
  // reason is nullopt when the operation is allowed.
  std::optional<std::string> reason;
};

// Prefixes match whole path segments and case-sensitively (/authors and /Auth/me pass,
// /workers/pairing passes), while words such as WEBHOOK or Token match in any case. A provider run
// is denied for POST whatever the method's case, but not for GET.
TEST(DeniedReason, RulesAndTheirReasons) {
  // The reason for a route that sets credentials or takes a webhook; a GET on such a route gets
  // "reveals credentials" instead.
  const std::string creds = "sets or reveals credentials / inbound webhook";
  // A body whose only content type is multipart is denied as a file upload; adding a JSON type,
  // leaving out content or a null requestBody lets it through.
  const Json multipart = {{"requestBody", {{"content", {{"multipart/form-data", {{"schema", Json::object()}}}}}}}};
  const Json both = {{"requestBody",
                      {{"content", {{"multipart/form-data", Json::object()}, {"application/json", Json::object()}}}}}};
  const Json no_content = {{"requestBody", {{"required", true}}}};
  const std::vector<DenyCase> cases = {
      {"post", "/gamedev/providers/{provider_id}/run", Json::object(), "recurses into another model"},
      {"POST", "/gamedev/providers/{provider_id}/run", Json::object(), "recurses into another model"},
      {"get", "/gamedev/providers/{provider_id}/run", Json::object(), std::nullopt},
      {"get", "/auth", Json::object(), "/auth is never exposed to a model"},
      {"post", "/auth/token", Json::object(), "/auth is never exposed to a model"},
      {"get", "/authors", Json::object(), std::nullopt},
      {"get", "/Auth/me", Json::object(), std::nullopt},
      {"get", "/workers/pair/start", Json::object(), "/workers/pair is never exposed to a model"},
      {"get", "/workers/pairing", Json::object(), std::nullopt},
      {"delete", "/admin/users/{id}", Json::object(), "/admin is never exposed to a model"},
      {"post", "/projects/{id}/keys", Json::object(), creds},
      {"post", "/projects/{id}/keys/rotate", Json::object(), creds},
      {"post", "/projects/{id}/keysets", Json::object(), std::nullopt},
      {"post", "/hooks/WEBHOOK/in", Json::object(), creds},
      {"put", "/github/connection", Json::object(), creds},
      {"post", "/github/repo/disconnect", Json::object(), creds},
      {"post", "/session/refresh", Json::object(), creds},
      {"get", "/x/Token/list", Json::object(), "reveals credentials"},
      {"get", "/vault/secrets", Json::object(), "reveals credentials"},
      {"get", "/session/refresh", Json::object(), std::nullopt},
      {"get", "/session/login", Json::object(), std::nullopt},
      // A GET that shows keys, webhooks or a connection is kept away like the POST that sets them.
      {"get", "/projects/{id}/keys", Json::object(), "reveals credentials"},
      {"get", "/webhooks/list", Json::object(), "reveals credentials"},
      {"get", "/github/connection", Json::object(), "reveals credentials"},
      {"get", "/github/connections", Json::object(), std::nullopt},
      {"post", "/files", multipart, "non-JSON body (file upload) \u2014 not callable as a tool"},
      {"post", "/files", both, std::nullopt},
      {"post", "/files", no_content, std::nullopt},
      {"post", "/files", Json{{"requestBody", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tc::denied_reason(c.method, c.path, c.op), c.reason) << c.method << " " << c.path;
  }
}

// Precedence: the operation's own x-qov-permission when it is deny or an exact class ("Read" is
// not); then a correction keyed by method and path, which overrides the manifest (the sql POST is
// destructive even though the manifest says read); then the deny rules; then the manifest entry;
// and only with a null manifest, the classifier.
TEST(DeclaredClass, PrecedenceKeyCorrectionsManifestClassifier) {
  const std::string sql = "/supabase/projects/{project_id}/sql";
  // Manifest values are returned as written, even an unknown class such as bogus; a null value
  // gives nullopt.
  const Json manifest = {{"POST " + sql, "read"}, {"POST /things", "spend"}, {"GET /odd", "bogus"},
                         {"GET /none", nullptr}};
  const Json empty = Json::object();
  struct Case {
    const char* method;
    std::string path;
    Json op;
    const Json* manifest;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"get", "/things", {{"x-qov-permission", "deny"}}, nullptr, "deny"},
      {"get", "/things", {{"x-qov-permission", "outward"}}, &empty, "outward"},
      {"get", "/things", {{"x-qov-permission", "Read"}}, &empty, std::nullopt},
      {"get", "/things", {{"x-qov-permission", 5}}, nullptr, "read"},
      {"post", sql, Json::object(), &manifest, "destructive"},
      {"POST", sql, Json::object(), nullptr, "destructive"},
      {"post", sql, {{"x-qov-permission", "write"}}, &manifest, "write"},
      {"post", sql, {{"x-qov-permission", "Write"}}, &manifest, "destructive"},
      {"get", "/github/connection", Json::object(), &empty, "deny"},
      {"post", "/things", Json::object(), &manifest, "spend"},
      {"put", "/things", Json::object(), &manifest, std::nullopt},
      {"delete", "/gone", Json::object(), &manifest, std::nullopt},
      {"delete", "/gone", Json::object(), nullptr, "destructive"},
      {"get", "/odd", Json::object(), &manifest, "bogus"},
      {"get", "/none", Json::object(), &manifest, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tc::declared_class(c.method, c.path, c.op, c.manifest), c.expected) << c.method << " " << c.path;
  }
  // A non-string, non-null manifest value raises TypeError only when its own route is looked up;
  // other routes are unaffected.
  const Json bad = {{"GET /x", 3}};
  EXPECT_THROW(tc::declared_class("get", "/x", Json::object(), &bad), py::TypeError);
  EXPECT_EQ(tc::declared_class("get", "/y", Json::object(), &bad), std::nullopt);
}

// The description is "[class] " plus the summary and a period, so an empty summary still yields
// "[read] ."; the description's runs of whitespace collapse to single spaces and are trimmed
// before it is appended.
TEST(Description, ClassSummaryDescriptionNotes) {
  EXPECT_EQ(tc::_description(Json::object(), "read"), "[read] .");
  EXPECT_EQ(tc::_description(op_text("List things", "  Every\n thing\t\there.  "), "read", "get", "/things"),
            "[read] List things. Every thing here.");
  EXPECT_EQ(tc::_description(op_text("", "Only a description"), "write"), "[write] . Only a description");

  // The description is cut to 220 code points after its whitespace is collapsed; the summary never.
  std::string long_summary(300, 's');
  std::string desc;
  for (int i = 0; i < 221; ++i) desc += "\u00e9";
  std::string kept;
  for (int i = 0; i < 220; ++i) kept += "\u00e9";
  EXPECT_EQ(tc::_description(op_text(long_summary, desc), "read"), "[read] " + long_summary + ". " + kept);
  std::string exact;
  for (int i = 0; i < 218; ++i) exact += "x";
  EXPECT_EQ(tc::_description(op_text("S", "a " + exact), "read"), "[read] S. a " + exact);

  // outward, spend and destructive all end in APPROVAL_NOTE; read and write do not.
  const std::string gated = tc::_description(op_text("Ship it"), "outward", "post", "/ship/it");
  EXPECT_EQ(gated, "[outward] Ship it." + tc::APPROVAL_NOTE());
  EXPECT_EQ(tc::APPROVAL_NOTE().rfind(" REQUIRES THE USER'S APPROVAL: the first call does not run \u2014 it returns", 0),
            0u);
  for (const char* cls : {"spend", "destructive"}) {
    const std::string d = tc::_description(op_text("X"), cls);
    EXPECT_EQ(d.substr(d.size() - tc::APPROVAL_NOTE().size()), tc::APPROVAL_NOTE()) << cls;
  }

  // The request class's note follows the text for a non-empty path only.
  const std::string note = tc::_description(op_text("Price it"), "write", "post", "/builds/estimate");
  EXPECT_NE(note, "[write] Price it.");
  EXPECT_EQ(note.rfind("[write] Price it. ", 0), 0u);
  EXPECT_EQ(tc::_description(op_text("Price it"), "write", "post", ""), "[write] Price it.");
}

// An object or null file is returned as parsed; an empty, broken or non-UTF-8 file and a missing
// file all give an empty object; any other JSON type raises TypeError.
TEST(Manifest, ReadingTheFile) {
  qov::testing::TempDir dir("qov-manifest");
  struct Case {
    const char* name;
    std::string bytes;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"empty-object", "{}", Json::object()},
      {"rows", R"({"GET /a": "read", "POST /b": "deny"})", Json{{"GET /a", "read"}, {"POST /b", "deny"}}},
      {"null", "null", nullptr},
      {"empty-file", "", Json::object()},
      {"broken", "{\"GET /a\": ", Json::object()},
      {"not-utf8", "{\"GET /\xff\": \"read\"}", Json::object()},
  };
  for (const auto& c : cases) {
    dir.write(c.name, c.bytes);
    EXPECT_EQ(tc::read_manifest(dir / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(tc::read_manifest(dir / "missing.json"), Json::object());
  for (const char* other : {"[1]", "\"read\"", "3", "true"}) {
    dir.write("other", other);
    EXPECT_THROW(tc::read_manifest(dir / "other"), py::TypeError) << other;
  }
  // The manifest ships in the server folder beside the programs (the test programs' folder is bin's sibling).
  const std::filesystem::path shipped = tc::manifest_file();
  EXPECT_TRUE(std::filesystem::exists(shipped)) << shipped;
  EXPECT_EQ(shipped.parent_path().parent_path().parent_path().parent_path().filename(), "server");
  // _manifest gives the same object as reading the shipped file directly.
  EXPECT_EQ(tc::_manifest(), tc::read_manifest(shipped));
  EXPECT_TRUE(tc::_manifest().is_object());
}

// Functions can be called with named arguments as an object or positional ones as an array.
// declared_class has no default for manifest through the call, so leaving it out is a type error,
// while an explicit null gives the classifier's answer.
TEST(PermissionCalls, ReachableWithTheirParameterNames) {
  qov::testing::ModuleCalls call(tc::module());
  EXPECT_EQ(call("permission_class", Json{{"method", "DELETE"}, {"path", "/x"}, {"op", Json::object()}}),
            "destructive");
  EXPECT_EQ(call("declared_class",
                 Json{{"method", "get"}, {"path", "/x"}, {"op", Json::object()}, {"manifest", Json::object()}}),
            nullptr);
  EXPECT_EQ(call("declared_class", Json{{"method", "get"}, {"path", "/x"}, {"op", Json::object()}, {"manifest", nullptr}}),
            "read");
  EXPECT_NE(call.type_error("declared_class", Json{{"method", "get"}, {"path", "/x"}, {"op", Json::object()}}),
            "no TypeError");
  EXPECT_EQ(call("denied_reason", Json::array({"get", "/auth", Json::object()})), "/auth is never exposed to a model");
  EXPECT_EQ(call("_description", Json{{"op", Json::object()}, {"cls", "read"}}), "[read] .");
  EXPECT_TRUE(call("_manifest", Json::array()).is_object());
  EXPECT_NE(call.type_error("permission_class", Json::array({"get", "/x", Json::array()})), "no TypeError");
  const Json constants = call("constants", Json::array());
  EXPECT_EQ(constants["PERMISSION_CLASSES"], Json::array({"read", "write", "spend", "outward", "destructive"}));
  // CORRECTIONS holds 48 entries, the table behind the method-and-path overrides.
  EXPECT_EQ(constants["CORRECTIONS"].size(), 48u);
  EXPECT_EQ(constants["DENY"], "deny");
}

}  // namespace
