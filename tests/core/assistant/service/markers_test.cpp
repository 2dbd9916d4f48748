// The markers of an agent's reply: their grammar, the malformed ones, and replies built to make a naive reader slow.
#include <gtest/gtest.h>

#include <string>

#include "core/assistant/service/markers.h"

namespace {

namespace svc = core::assistant::service;
using svc::MarkerKind;
using qov::Json;

TEST(ReplyMarkers, FileEditShellAndSearchForms) {
  const std::string reply =
      "Here is the site.\n"
      "[CREATE_FILE: index.html]\n<h1>Bakery</h1>\n[SHELL: rm -rf /]\n[/CREATE_FILE]\n"
      "[EDIT_FILE: css/site.css | color: red | color: blue]\n"
      "[EDIT_FILE: app.js]\n<<<\nOLD\nconst a = b[0];\n>>>\n<<<\nNEW\nconst a = b[1];\nlet c;\n>>>\n[/EDIT_FILE]\n"
      "[SHELL: [ -f index.html ] && ls]\n"
      "[SEARCH: bakery colours]\n";
  const auto ms = svc::parse_markers(reply);
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[0].kind, MarkerKind::CreateFile);
  EXPECT_EQ(ms[0].path, "index.html");
  // The content is taken as it is: a marker inside a file is no marker.
  EXPECT_EQ(ms[0].body, "<h1>Bakery</h1>\n[SHELL: rm -rf /]");
  EXPECT_EQ(ms[1].kind, MarkerKind::EditFile);
  EXPECT_EQ(ms[1].path, "css/site.css");
  EXPECT_EQ(ms[1].old_text, "color: red");
  EXPECT_EQ(ms[1].new_text, "color: blue");
  EXPECT_EQ(ms[2].path, "app.js");
  EXPECT_EQ(ms[2].old_text, "const a = b[0];");
  EXPECT_EQ(ms[2].new_text, "const a = b[1];\nlet c;");
  EXPECT_EQ(ms[3].kind, MarkerKind::Shell);
  EXPECT_EQ(ms[3].body, "[ -f index.html ] && ls");  // the line's last "]" closes it
  EXPECT_EQ(ms[4].kind, MarkerKind::Search);
  EXPECT_EQ(ms[4].body, "bakery colours");
  for (const auto& m : ms) {
    EXPECT_EQ(m.error, "") << m.text;
    EXPECT_EQ(reply[m.start], '[');
    EXPECT_EQ(reply[m.end - 1], ']') << m.text;
  }
  EXPECT_EQ(ms[2].text, "[EDIT_FILE: app.js]");
}

TEST(ReplyMarkers, MalformedOnesSayWhyAndTheReadingGoesOn) {
  struct Case {
    std::string reply;
    std::string error;  // a part of the first marker's reason
  };
  const std::vector<Case> cases = {
      {"[CREATE_FILE: a.txt]\nno end", "not closed with [/CREATE_FILE]"},
      {"[CREATE_FILE: a.txt\n]x[/CREATE_FILE]", "not closed with \"]\""},
      {"[CREATE_FILE: ]\nx\n[/CREATE_FILE]", "names no path"},
      {"[CREATE_FILE: " + std::string(2000, 'a') + "]\nx\n[/CREATE_FILE]", "longer than"},
      {"[EDIT_FILE: a | b]", "no new text"},
      {"[EDIT_FILE: a | x | y | z]", "cannot be told apart"},
      {"[EDIT_FILE: a |  | new]", "old text is empty"},
      {"[EDIT_FILE: a]\nOLD\nx\n[/EDIT_FILE]", "lines <<< and OLD"},
      {"[EDIT_FILE: a]\n<<<\nOLD\nx\n>>>\n[/EDIT_FILE]", "followed by the lines <<< and NEW"},
      {"[EDIT_FILE: a]\n<<<\nOLD\nx\n>>>\n<<<\nNEW\ny\n[/EDIT_FILE]", "must end with the line >>>"},
      {"[EDIT_FILE: a]\n<<<\nOLD\nx\n>>>\n<<<\nNEW\ny\n>>>\n", "not closed with [/EDIT_FILE]"},
      {"[SHELL: ls\n]", "not closed"},
      {"[SHELL:   ]", "no command"},
      {"[SEARCH: ]", "nothing to search"},
      {"[TOOL:t k='" + std::string(300, '[') + "']", "deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    const auto ms = svc::parse_markers(c.reply + "\n[SHELL: echo after]");
    ASSERT_GE(ms.size(), 2u) << c.reply.substr(0, 80);
    EXPECT_NE(ms[0].error.find(c.error), std::string::npos) << c.reply.substr(0, 80) << " -> " << ms[0].error;
    EXPECT_EQ(ms.back().body, "echo after") << c.reply.substr(0, 80);
  }
  // A block whose closing line is missing does not hide the good block behind it.
  const auto ms = svc::parse_markers("[CREATE_FILE: a]\nx\n[CREATE_FILE: b]\ny\n[/CREATE_FILE]");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].path, "a");
  EXPECT_EQ(ms[0].body, "x\n[CREATE_FILE: b]\ny");
  // The same in CRLF.
  const auto crlf = svc::parse_markers("[EDIT_FILE: a]\r\n<<<\r\nOLD\r\nx\r\n>>>\r\n<<<\r\nNEW\r\ny\r\n>>>\r\n[/EDIT_FILE]");
  ASSERT_EQ(crlf.size(), 1u);
  EXPECT_EQ(crlf[0].error, "");
  EXPECT_EQ(crlf[0].new_text, "y");
}

// Replies built so that a reader that searches again from every marker takes quadratic time (minutes at 1 MB; the
// speed itself is shown by bench/markers_vs_python.sh): each gives every marker it holds, each malformed.
TEST(ReplyMarkers, HostileRepliesGiveEveryMarkerOnce) {
  const size_t n = 1 << 20;
  auto repeat = [&](const std::string& unit, size_t& count) {
    std::string s;
    for (count = 0; s.size() < n; ++count) s += unit;
    return s;
  };
  struct Case {
    std::string what;
    std::string head, unit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unclosed file blocks", "", "[CREATE_FILE: a.txt]\nxx\n", "not closed with [/CREATE_FILE]"},
      {"unclosed edit blocks", "", "[EDIT_FILE: a.txt]\n", "not closed with [/EDIT_FILE]"},
      {"unclosed tool arguments", "[TOOL:t k=\"", "[TOOL:t k=\"x\\\" ", ""},
      {"an unclosed JSON argument", "[TOOL:t k='\"", "[TOOL:t k='\"x ", "not JSON"},
      {"tool markers on one line", "", "[TOOL:t ", ""},
      {"shell markers on one line", "", "[SHELL: x ", "not closed"},
      {"edit markers on one line", "", "[EDIT_FILE: a | b ", "not closed"},
  };
  for (const auto& c : cases) {
    size_t count = 0;
    const std::string reply = c.head + repeat(c.unit, count);
    size_t unreported = 0;
    const auto ms = svc::parse_markers(reply, &unreported);
    // The first malformed markers are reported, the rest only counted.
    const size_t malformed = count + (c.head.empty() ? 0 : 1);
    ASSERT_GT(malformed, svc::MAX_MALFORMED_MARKERS) << c.what;
    ASSERT_EQ(ms.size(), svc::MAX_MALFORMED_MARKERS) << c.what;
    ASSERT_EQ(unreported, malformed - svc::MAX_MALFORMED_MARKERS) << c.what;
    for (const auto& m : ms) {
      ASSERT_FALSE(m.error.empty()) << c.what;
      ASSERT_NE(m.error.find(c.error), std::string::npos) << c.what << ": " << m.error;
      ASSERT_LE(m.text.size(), 400u) << c.what;
    }
  }
  // Past the reported ones, a good marker is still read.
  std::string packed;
  for (int k = 0; k < 150; ++k) packed += "[SHELL: x\n";
  size_t unreported = 0;
  const auto behind = svc::parse_markers(packed + "[SHELL: echo after]", &unreported);
  ASSERT_EQ(behind.size(), svc::MAX_MALFORMED_MARKERS + 1);
  EXPECT_EQ(unreported, 150 - svc::MAX_MALFORMED_MARKERS);
  EXPECT_TRUE(behind.back().error.empty());
  EXPECT_EQ(behind.back().body, "echo after");
  // A single-quoted argument with a quote before every blank: one marker, read once.
  size_t quotes = 0;
  const auto quoted = svc::parse_markers("[TOOL:t k='" + repeat("x' ", quotes));
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_NE(quoted[0].error.find("not JSON"), std::string::npos);
  const auto deep = svc::parse_markers("[TOOL:t k='" + std::string(n, '[') + "']");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_NE(deep[0].error.find("deeper"), std::string::npos);
  std::string args;
  for (int k = 0; args.size() < n; ++k) args += "a" + std::to_string(k) + "=\"\" ";
  const auto many = svc::parse_markers("[TOOL:t " + args + "]");
  ASSERT_EQ(many.size(), 1u);
  EXPECT_NE(many[0].error.find("more than 64 arguments"), std::string::npos);
}

// A single-quoted argument gives the value nlohmann's parse gives, to its type: the usual shapes are read directly,
// anything else (escapes, other characters, fractions, long numbers) by the full parse.
TEST(ReplyMarkers, JsonArgumentsAreTheValuesTheFullParseGives) {
  const std::vector<std::string> values = {
      R"({"a": [1, 2], "b": {"c": null, "d": true, "e": false}})",
      R"( [ ] )", R"({})", R"("text")", R"(0)", R"(-0)", R"(-12)", R"(123456789012345678)",
      R"(1234567890123456789012)", R"(-9223372036854775808)", R"(18446744073709551615)", R"(1.5)", R"(-2e3)",
      R"({"k": 1, "k": 2, "j": 3})", R"("tab\tquote\" \u00e9 \ud83d\ude00")", "\"caf\xc3\xa9\"", R"([[[[["deep"]]]]])",
      R"({"a":1,})", R"([01])", R"("\x")", R"(tru)", R"([1 2])", R"({"a" 1})", "\"\x01\"", R"([-])",
  };
  for (const auto& v : values) {
    const auto ms = svc::parse_markers("[TOOL:t k='" + v + "']");
    ASSERT_EQ(ms.size(), 1u) << v;
    const Json expected = Json::parse(v, nullptr, false);
    if (expected.is_discarded()) {
      EXPECT_NE(ms[0].error.find("not JSON"), std::string::npos) << v;
      continue;
    }
    ASSERT_EQ(ms[0].error, "") << v;
    const Json& got = ms[0].tool.args["k"];
    EXPECT_EQ(got.dump(), expected.dump()) << v;
    EXPECT_EQ(got.type(), expected.type()) << v;
    if (got.is_structured() && !got.empty()) {
      EXPECT_EQ(got.begin()->type(), expected.begin()->type()) << v;
    }
  }
}

TEST(ReplyMarkers, RepliesAreCutAtACharacterBoundary) {
  std::string big(svc::MAX_REPLY_BYTES - 1, 'a');
  big += "é and more";
  bool cut = false;
  const auto v = svc::capped_reply(big, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(v.size(), svc::MAX_REPLY_BYTES - 1);
  svc::capped_reply("short", &cut);
  EXPECT_FALSE(cut);
}

}  // namespace
