// Agents of a project: the visible words and the site's name (python3's `re` with the same patterns as the oracle),
// the brief from a project's folder (first request, notes, pages, cuts), the agents that belong to a project and the
// card of the project page, on fixture folders copied to a temporary folder.
#include <random>

#include "core/assistant/run_log/run_log.h"
#include "core/recipes/recipes.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"

namespace {

namespace fs = std::filesystem;
using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::FakeProvider;
using qov::testing::NamedStandIn;

constexpr const char* kFirstRequest =
    "What the user had Qov build for their business (the caller sells this business's own offer, never the website or "
    "app itself): ";

// Runs `script` under python3 with `input` on standard input; its standard output as JSON.
Json python_oracle(const std::string& script, const Json& input) {
  auto r = qov::proc::run({.argv = {"/usr/bin/python3", "-c", script},
                           .input = input.dump(),
                           .timeout = std::chrono::seconds(120)});
  EXPECT_TRUE(r.ok() && r.value().success()) << (r.ok() ? r.value().err : r.error().message());
  return r.ok() ? py::json::loads(r.value().out) : Json();
}

// HTML made of pieces that test the patterns' corners: tag names in every case (also the Turkish i forms and the
// long s Python's caseless match accepts), elements without their closing tag, separators, Unicode white space.
std::vector<std::string> generated_pages(int count) {
  static const std::vector<std::string> pieces = {
      "<script", "<SCRIPT", "<\u017fcript", "<scr\u0130pt", "<scr\u0131pt", "</script>", "</SCR\u0130PT>",
      "</\u017fcript>", "</scr\u0131pt>", "<style>", "</style>", "<STYLE x>", "</Style>", "<svg", "<svgs", "</svg>",
      "</svg >", "<noscript>", "</noscript>", "<title>", "<T\u0130TLE>", "<t\u0131tle>", "</title>", "</TITLE>",
      "</t\u0131tle>", "<title x>", " | ", " - ", "-", " \u2014 ", "\u00a0\u00b7\u00a0", " \u2013 ", "<", ">", "<>",
      "<p>", "</p>", "word", "\u00dcmit", "\u0131", "_", "\n", "\t", "  ", "\u2028", "\x1c", "&amp;",
      "<!-- c -->", "<!DOCTYPE html>", "a", "\u00e9"};
  std::mt19937 rng(20261217);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string page;
    const int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) page += pieces[rng() % pieces.size()];
    out.push_back(page);
  }
  return out;
}

TEST(SalesVisibleText, MatchesPythonsPatternsOnGeneratedPages) {
  const std::vector<std::string> pages = generated_pages(600);
  const Json want = python_oracle(R"(
import json, re, sys
A = re.compile(r"(?is)<(script|style|svg|noscript)\b.*?</\1>")
B = re.compile(r"(?s)<[^>]+>")
C = re.compile(r"\s+")
print(json.dumps([C.sub(" ", B.sub(" ", A.sub(" ", d))).strip() for d in json.load(sys.stdin)]))
)",
                           Json(pages));
  ASSERT_EQ(want.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(_visible_text(pages[i]), want[i]) << Json(pages[i]).dump();
}

TEST(SalesVisibleText, TheEdgeCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>One</p><script>var x = 1;</script><p>Two</p>", "One Two"},
      {"<P>Up</P><STYLE>b{}</style>after", "Up after"},
      {"<script>still words", "still words"},  // no closing tag: only the opening tag goes
      {"<p>Fish &amp; chips&nbsp;today</p>", "Fish &amp; chips&nbsp;today"},
      {"a\u00a0\n\t b", "a b"},
      {"<svg><svg></svg>left</svg>", "left"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(_visible_text(html), want) << html;
}

TEST(SalesTitle, MatchesPythonsPatternsOnGeneratedPages) {
  qov::testing::TempDir sites{"qov-sales-titles"};
  std::vector<std::string> pages = generated_pages(300);
  for (std::string& p : pages) p = "<title>" + p;  // most pages have a title to cut
  const Json want = python_oracle(R"(
import json, re, sys
out = []
for d in json.load(sys.stdin):
    m = re.search(r"(?is)<title>(.*?)</title>", d)
    out.append(re.split(r"\s+[|\u00b7\u2013\u2014-]\s+", m.group(1).strip())[0][:60] if m else "")
print(json.dumps(out))
)",
                           Json(pages));
  ASSERT_EQ(want.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string dir = "p" + std::to_string(i);
    sites.write(dir + "/index.html", pages[i]);
    EXPECT_EQ(_title(sites.file(dir)), want[i]) << Json(pages[i]).dump();
  }
}

TEST(SalesTitle, TheEdgeCases) {
  qov::testing::TempDir sites{"qov-sales-title"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<title>Acme Bakery | Fresh bread daily</title>", "Acme Bakery"},
      {"<title>Acme \u2014 Bread</title>", "Acme"},
      {"<title>Acme-Bakery</title>", "Acme-Bakery"},
      {"<title>\n  Acme Bakery\n  </title>", "Acme Bakery"},
      {"<html><body>no title</body></html>", ""},
      {"<title lang=\"en\">Acme</title>", ""},
      {"<title>" + std::string(70, 'x') + "</title>", std::string(60, 'x')},
      {"<title>Caf\u00e9 &amp; Co</title>", "Caf\u00e9 &amp; Co"},
  };
  int i = 0;
  for (const auto& [html, want] : cases) {
    const std::string dir = "t" + std::to_string(i++);
    sites.write(dir + "/index.html", html);
    EXPECT_EQ(_title(sites.file(dir)), want) << html;
  }
  // The page in "site" is read only when the folder has no index.html of its own.
  sites.write("s/site/index.html", "<title>From site</title>");
  EXPECT_EQ(_title(sites.file("s")), "From site");
  sites.write("s/index.html", "<p>no title here</p>");
  EXPECT_EQ(_title(sites.file("s")), "");
  EXPECT_EQ(_title(std::nullopt), "");
  EXPECT_EQ(_title(""), "");
  EXPECT_EQ(_title(sites.file("missing")), "");
  fs::create_directories(sites.path() / "d" / "index.html");  // a folder, not a page
  EXPECT_EQ(_title(sites.file("d")), "");
}

struct ProjectFixture : qov::testing::DraftFixture {
  qov::testing::TempDir work{"qov-sales-work"};
  NamedStandIn list_runs{"core.assistant.run_log", "list_runs", [this](const sdk::Args& a) {
                           return core::assistant::run_log::list_runs(ctx, a.positional.at(0).get<int64_t>());
                         }};
  NamedStandIn runs_root{"core.assistant.run_log", "runs_root", [this](const sdk::Args&) {
                           return Json(core::assistant::run_log::runs_root(ctx).string());
                         }};

  // A copy of the fixture folder `name` (tests/fixtures/sales/<name>) in the work folder.
  fs::path fixture(const std::string& name) {
    const fs::path to = work.path() / name;
    fs::copy(fs::path(QOV_SOURCE_DIR) / "tests/fixtures/sales" / name, to, fs::copy_options::recursive);
    return to;
  }
  void run(const std::string& id, const std::string& cwd, const std::optional<std::string>& prompt) {
    core::assistant::run_log::begin(ctx, id, prompt.value_or(""), Json{{"cwd", cwd}});
    if (!prompt) fs::remove(core::assistant::run_log::runs_root(ctx) / id / "prompt.md");
  }
};

TEST_F(ProjectFixture, BriefOfTheBakeryFolder) {
  const fs::path bakery = fixture("bakery");
  // Runs are listed newest first: the newest matching run has no prompt, so the one before gives the request.
  run("20261201-090000-aaaa", "/elsewhere", "Not this one");
  run("20261202-090000-bbbb", bakery.string() + "/", "I run a bakery in Leeds.\r\nBuild me a site.\r\n\r\nUse blue.");
  run("20261203-090000-cccc", bakery.string() + "//", std::nullopt);
  run("20261204-090000-dddd", "/other", "Nor this one");
  const std::string brief = project_brief(ctx, bakery.string() + "/./");
  const std::vector<std::string> parts = py::split(brief, "\n\n");
  ASSERT_GE(parts.size(), 4u) << brief;
  EXPECT_EQ(parts[0], std::string(kFirstRequest) + "I run a bakery in Leeds.\nBuild me a site.");
  EXPECT_EQ(parts[1], "# Lumen Bakery");  // README.md, its CR LF read as LF
  EXPECT_NE(brief.find("Sourdough and rye for cafes in Leeds.\nWholesale orders"), std::string::npos);
  EXPECT_EQ(brief.find('\r'), std::string::npos);
  EXPECT_EQ(brief.find("Use blue"), std::string::npos);
  const std::string pages = brief.substr(brief.find("Words on "));
  EXPECT_EQ(pages,
            "Words on index.html: Lumen Bakery | Fresh bread daily Lumen Bakery Fresh rye &amp; sourdough, baked before dawn. Caf\u00e9s&nbsp;welcome."
            "\n\nWords on index.html: Built page of the bakery.\n\nWords on index.html: Public page of the bakery.");
}

TEST_F(ProjectFixture, BriefCutsAndFolderCases) {
  EXPECT_EQ(project_brief(ctx, ""), "");
  EXPECT_EQ(project_brief(ctx, work.file("missing")), "");
  work.write("file.txt", "x");
  EXPECT_EQ(project_brief(ctx, work.file("file.txt")), "");
  work.write("empty/.keep", "");
  EXPECT_EQ(project_brief(ctx, work.file("empty")), "");

  // One notes file of 5,000 characters: its first 2,000 (characters, not bytes).
  std::string notes;
  for (int i = 0; i < 5000; ++i) notes += i % 2 ? "\u015f" : "a";
  work.write("notes/notes.md", notes);
  EXPECT_EQ(project_brief(ctx, work.file("notes")), py::slice(notes, 0, 2000));

  // Pages only: the first three .html files by name.
  const fs::path pages = fixture("pages");
  EXPECT_EQ(project_brief(ctx, pages.string()),
            "Words on about.html: about The about page.\n\nWords on contact.html: contact The contact page.\n\n"
            "Words on faq.html: faq The faq page.");

  // Everything together is cut at 6,000 characters, inside a part.
  for (const char* name : {"BRIEF.md", "README.md", "PRODUCT.md", "notes.md"}) {
    work.write(std::string("big/") + name, std::string(2500, 'b') + "\xff");
  }
  const std::string big = project_brief(ctx, work.file("big"));
  EXPECT_EQ(py::len(big), 6000u);
  EXPECT_EQ(big.substr(0, 2000), std::string(2000, 'b'));

  // Bytes that are not UTF-8 are replaced, never an error.
  work.write("bad/SALES.md", "caf\xe9 ok");
  EXPECT_EQ(project_brief(ctx, work.file("bad")), "caf\ufffd ok");
}

TEST_F(ProjectFixture, NotesThatLinkOutOfTheFolderAreNotRead) {
  work.write("secret.txt", "the owner's secret");
  work.write("linked/PLAN.md", "the plan");
  fs::create_symlink(work.path() / "secret.txt", work.path() / "linked" / "README.md");
  fs::create_symlink(work.path() / "secret.txt", work.path() / "linked" / "index.html");
  EXPECT_EQ(project_brief(ctx, work.file("linked")), "the plan");
}

TEST_F(ProjectFixture, RunLogFailuresAddNothing) {
  const fs::path bakery = fixture("bakery");
  // A matching run whose id would climb out of the runs folder is passed over.
  const fs::path runs = core::assistant::run_log::runs_root(ctx);
  work.write("outside/prompt.md", "Planted request");
  NamedStandIn planted{"core.assistant.run_log", "list_runs", [&](const sdk::Args&) {
                         return Json::array({Json{{"run_id", "../../" + work.path().filename().string() + "/outside"},
                                                  {"cwd", bakery.string()}}});
                       }};
  EXPECT_EQ(project_brief(ctx, bakery.string()).find("Planted"), std::string::npos);
  // No run log at all: the brief is made without the request.
  sdk::Registry::instance().remove("core.assistant.run_log", "list_runs");
  EXPECT_TRUE(py::startswith(project_brief(ctx, bakery.string()), "# Lumen Bakery"));
}

TEST_F(ProjectFixture, AgentsOfAProjectByFolderOrNumber) {
  put_file("agents.json", Json::array({Json{{"id", "a1"}, {"name", "One"}, {"project", {{"path", "/p/bakery"}, {"seq", 3}}}},
                                       Json{{"id", "a2"}, {"project", {{"path", "/p/bakery/"}, {"seq", 7}}}},
                                       Json{{"id", "a3"}, {"project", {{"path", nullptr}, {"seq", 7}}}},
                                       Json{{"id", "a4"}},
                                       Json{{"id", "a5"}, {"project", nullptr}},
                                       Json{{"id", "a6"}, {"project", {{"path", "/p/bakery2"}}}}})
                              .dump());
  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const Json& a : list) out.push_back(a["id"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(project_agents(ctx, "/p/bakery/", std::nullopt)), (V{"a1", "a2"}));
  EXPECT_EQ(ids(project_agents(ctx, std::nullopt, 7)), (V{"a2", "a3"}));
  EXPECT_EQ(ids(project_agents(ctx, "/p/bakery", 7)), (V{"a1", "a2", "a3"}));
  EXPECT_EQ(ids(project_agents(ctx, "", std::nullopt)), V{});
  EXPECT_EQ(ids(project_agents(ctx, std::nullopt, std::nullopt)), V{});
  EXPECT_EQ(project_agents(ctx, "/p/bakery", std::nullopt)[0]["project"]["seq"], 3);  // records as stored
}

TEST_F(ProjectFixture, CardWithNothingToDraftFrom) {
  work.write("Quiet Shop/.keep", "");
  const Json card = for_project(ctx, work.file("Quiet Shop") + "/", std::nullopt, "", "   ");
  EXPECT_EQ(card.dump(), Json({{"project", {{"path", work.file("Quiet Shop") + "/"}, {"seq", nullptr}, {"name", "Quiet Shop"}}},
                               {"agents", Json::array()},
                               {"draft", Json::object()},
                               {"read", false},
                               {"missing", {"ElevenLabs API key", "Twilio account SID", "Twilio auth token",
                                            "Twilio phone number"}}})
                             .dump());
  EXPECT_TRUE(model.paths().empty());
  // A folder that is gone gives the same, named after its last part.
  EXPECT_EQ(for_project(ctx, "/gone/Old Shop", 4, "", "")["project"]["name"], "Old Shop");
  EXPECT_EQ(for_project(ctx, std::nullopt, 4, "", "")["project"]["name"], "");
}

TEST_F(ProjectFixture, CardDraftsFromTheRequestAndTheFolder) {
  put_file("agents.json", Json::array({Json{{"id", "a1"}, {"name", "Wholesale"}, {"persona", "Orrin"},
                                            {"facts", "x"}, {"project", {{"seq", 5}}}}})
                              .dump());
  keys.set("ELEVENLABS_API_KEY", "el");
  model.claude_says(R"({"company": "Lumen Co", "opening_line": "We deliver rye."})");

  // An empty folder and a request: drafted from the request sentence alone.
  work.write("empty/.keep", "");
  const std::string request(1000, 'r');
  Json card = for_project(ctx, work.file("empty"), 5, "", "  " + request + "  ");
  EXPECT_EQ(prompts().back(), core::recipes::get("sales_draft_prompt") +
                                  "What the user asks for now (this decides what is sold): " + std::string(600, 'r'));
  EXPECT_EQ(card["read"], true);
  EXPECT_EQ(card["project"]["name"], "Lumen Co");  // no name, no title: the draft's company
  EXPECT_EQ(card["draft"]["opening_line"], "We deliver rye.");
  EXPECT_EQ(card["draft"]["project"], card["project"]);
  EXPECT_EQ(card["agents"], Json::array({Json{{"id", "a1"}, {"name", "Wholesale"}, {"persona", "Orrin"}}}));
  EXPECT_EQ(card["missing"].size(), 3u);

  // The bakery folder: the request first, then the folder's brief; the site's title names the project.
  const fs::path bakery = fixture("bakery");
  card = for_project(ctx, bakery.string(), std::nullopt, "", "a caller for cafes");
  const std::string sent = prompts().back();
  EXPECT_NE(sent.find("What the user asks for now (this decides what is sold): a caller for cafes\n\n# Lumen Bakery"),
            std::string::npos);
  EXPECT_EQ(card["project"]["name"], "Lumen Bakery");
  // Without a request the folder's brief alone; a given name is used as it is.
  card = for_project(ctx, bakery.string(), 9, "My Bakery", "");
  EXPECT_TRUE(py::endswith(prompts().back(), "Words on index.html: Public page of the bakery."));
  EXPECT_EQ(prompts().back().find("What the user asks for now"), std::string::npos);
  EXPECT_EQ(card["project"].dump(), Json({{"path", bakery.string()}, {"seq", 9}, {"name", "My Bakery"}}).dump());
}

TEST_F(ProjectFixture, ReachableByNameAndArgumentsChecked) {
  qov::testing::ModuleCalls call{module(), home.path()};
  const fs::path pages = fixture("pages");
  model.claude_says("{}");
  const Json card = call("for_project", Json{{"path", pages.string()}, {"seq", 2}});
  EXPECT_EQ(card["project"]["name"], "pages");
  EXPECT_EQ(card["read"], true);
  EXPECT_EQ(call("_visible_text", Json::array({"<b>x</b>"})), "x");
  EXPECT_EQ(call("project_agents", Json::object()), Json::array());
  EXPECT_NE(call.type_error("for_project", Json{{"path", 1}}).find("'path'"), std::string::npos);
  EXPECT_NE(call.type_error("for_project", Json{{"path", nullptr}, {"seq", "7"}}).find("'seq'"), std::string::npos);
  EXPECT_NE(call.type_error("project_brief", Json::array({nullptr})).find("'path'"), std::string::npos);
  EXPECT_NE(call.type_error("_title", Json::array({3})).find("'path'"), std::string::npos);
}

}  // namespace
