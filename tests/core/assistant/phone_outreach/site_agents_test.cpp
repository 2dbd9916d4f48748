// Agents from a website or an outside product, with a scripted site on 127.0.0.1 that the guard lets through by the
// server's setting, and no browser on this machine's PATH (the rendered read fails and is logged; the real browser's
// cases are under tests/browser): reading a site, the own projects' folders and re-reading an agent's site.
#include "core/assistant/site_database/site_database.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::NamedStandIn;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;

Reply html(std::string body) { return Reply{200, std::move(body), {{"content-type", "text/html"}}}; }

// `n` characters of words, ten to a word.
std::string words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i % 10 == 9 && i + 1 < n ? ' ' : 'w';
  return out;
}

// The lines logged on "qov.sales" that begin with `prefix`.
std::vector<std::string> sales_lines(const qov::log::Capture& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    if (py::startswith(line, "INFO qov.sales: " + prefix)) out.push_back(line.substr(16));
  }
  return out;
}

struct SiteFixture : qov::testing::DraftFixture {
  ScriptedServer site;
  ScopedEnv allow{"QOV_NET_GUARD_ALLOW", ("127.0.0.1:" + std::to_string(site.port())).c_str()};
  ScopedEnv no_browser{"QOV_CHROMIUM", "/nonexistent/chromium"};
  NamedStandIn slug{"core.assistant.site_database", "slug", [](const sdk::Args& a) {
                      return Json(core::assistant::site_database::slug(a.positional.at(0).get<std::string>()));
                    }};
  qov::log::Capture log;

  std::string url(const std::string& path) const { return site.base_url() + path; }
  size_t hits() const { return site.journal().size(); }
  fs::path own(const std::string& folder) const { return home.path() / "data" / "sales_projects" / folder; }
  std::string read(const fs::path& p) const { return qov::fs::read_file(p).value(); }
};

TEST_F(SiteFixture, AddressesThatReadNothing) {
  EXPECT_EQ(fetch_site_text(ctx, ""), "");
  EXPECT_TRUE(log.lines().empty());

  // Refused by the guard: one line, no request, no browser.
  EXPECT_EQ(fetch_site_text(ctx, "http://10.1.2.3/"), "");
  EXPECT_EQ(sales_lines(log, ""), std::vector<std::string>{"site http://10.1.2.3/: private address 10.1.2.3"});
  ScriptedServer closed;
  EXPECT_EQ(fetch_site_text(ctx, closed.base_url() + "/"), "");
  EXPECT_EQ(closed.journal().size(), 0u);
  EXPECT_EQ(sales_lines(log, "site render").size(), 0u);

  // A bare address is fetched over https (the scripted site speaks plain HTTP, so that read fails).
  site.on("GET", "/p", html("<p>" + words(400) + "</p>"));
  const std::string bare = "127.0.0.1:" + std::to_string(site.port()) + "/p";
  EXPECT_EQ(fetch_site_text(ctx, bare), "");
  EXPECT_EQ(sales_lines(log, "site https://" + bare + ": ").size(), 1u);
  EXPECT_EQ(fetch_site_text(ctx, url("/p")), words(400));
}

TEST_F(SiteFixture, TheBrowserRendersOnlyShortReads) {
  site.on("GET", "/long", html("<main><p>" + words(300) + "</p></main>"));
  site.on("GET", "/short", html("<main><p>" + words(299) + "</p></main>"));
  EXPECT_EQ(fetch_site_text(ctx, url("/long")), words(300));
  EXPECT_TRUE(sales_lines(log, "site render").empty());
  // 299 characters: the browser is tried (and is missing here), the plain words stay.
  EXPECT_EQ(fetch_site_text(ctx, url("/short")), words(299));
  const auto render = sales_lines(log, "site render");
  ASSERT_EQ(render.size(), 1u);
  EXPECT_TRUE(py::startswith(render[0], "site render " + url("/short") + ": ")) << render[0];
}

TEST_F(SiteFixture, FailedReadsLogOneLineOfEachKind) {
  site.on("GET", "/gone", Reply{404, "<p>not here</p>", {{"content-type", "text/html"}}});
  EXPECT_EQ(fetch_site_text(ctx, url("/gone")), "");
  EXPECT_EQ(sales_lines(log, "site " + url("/gone")), std::vector<std::string>{"site " + url("/gone") + ": HTTP Error 404: Not Found"});
  EXPECT_EQ(sales_lines(log, "site render " + url("/gone")).size(), 1u);

  // A redirect to an address the guard refuses is not followed.
  site.on("GET", "/away", Reply{302, "", {{"location", "http://10.9.8.7/admin"}}});
  EXPECT_EQ(fetch_site_text(ctx, url("/away")), "");
  EXPECT_EQ(sales_lines(log, "site " + url("/away") + ":"),
            std::vector<std::string>{"site " + url("/away") + ": <urlopen error refused: private address 10.9.8.7>"});
  // One that stays on the site is.
  site.on("GET", "/old", Reply{301, "", {{"location", "/new"}}});
  site.on("GET", "/new", html(words(120)));
  EXPECT_EQ(fetch_site_text(ctx, url("/old")), words(120));
}

TEST_F(SiteFixture, WordsAreFoldedCutAndDecodedAsUtf8) {
  std::string page = "<h1>Caf\xc3\xa9\n\n Lumen</h1>\t<p>";
  for (int i = 0; i < 900; ++i) page += "bread  and\n rye ";
  site.on("GET", "/big", Reply{200, page + "</p>", {{"content-type", "text/html; charset=iso-8859-1"}}});
  const std::string got = fetch_site_text(ctx, url("/big"));
  EXPECT_EQ(py::len(got), 6000u);
  EXPECT_TRUE(py::startswith(got, "Caf\u00e9 Lumen bread and rye bread"));
  EXPECT_EQ(got.find('\n'), std::string::npos);
  EXPECT_EQ(got.find("  "), std::string::npos);

  // Only the first 400,000 bytes are read; bytes that are not UTF-8 become U+FFFD.
  site.on("GET", "/huge", html(std::string(399993, ' ') + "\xff" "abcdefghij"));
  EXPECT_EQ(fetch_site_text(ctx, url("/huge")), "\ufffd" "abcdef");
}

TEST_F(SiteFixture, OwnProjectFolders) {
  try {
    own_project(ctx, "   ", "", "", "", "", "");
    ADD_FAILURE() << "a blank name was taken";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "Give the business or product a name.");
  }
  EXPECT_FALSE(fs::exists(OWN(ctx)));

  Json made = own_project(ctx, "  123 Main Street Bakery ", "", "  ", "", "", "");
  EXPECT_EQ(made.dump(), Json({{"path", own("main_street_bakery").string()},
                               {"name", "123 Main Street Bakery"},
                               {"read_site", false}})
                             .dump());
  EXPECT_EQ(read(own("main_street_bakery") / "BRIEF.md"), "# 123 Main Street Bakery\n");
  EXPECT_FALSE(fs::exists(own("main_street_bakery") / "SITE.md"));

  // Every field, the website read: both files.
  site.on("GET", "/", html("<h1>Lumen</h1><p>" + words(320) + "</p>"));
  made = own_project(ctx, "Lumen Bakery", url("/"), " We bake.\n Every day. ", "Bread", "Cafes", "Warmly");
  EXPECT_EQ(made["read_site"], true);
  const fs::path lumen = own("lumen_bakery");
  EXPECT_EQ(read(lumen / "BRIEF.md"), "# Lumen Bakery\n\n## Website\n" + url("/") +
                                          "\n\n## About the business\nWe bake.\n Every day.\n\n## What is sold\nBread\n\n"
                                          "## Who we call\nCafes\n\n## How to talk about it\nWarmly\n");
  EXPECT_EQ(read(lumen / "SITE.md"), "Words on " + url("/") + ":\n\nLumen " + words(320) + "\n");

  // The same slug again with a site that cannot be read: BRIEF.md rewritten, SITE.md kept. A link planted at
  // BRIEF.md is replaced, not followed.
  ASSERT_TRUE(qov::fs::write_file(home.path() / "elsewhere.md", "keep me", 0644));
  fs::remove(lumen / "BRIEF.md");
  fs::create_symlink(home.path() / "elsewhere.md", lumen / "BRIEF.md");
  made = own_project(ctx, "lumen bakery!", url("/missing"), "", "", "", "");
  EXPECT_EQ(made["read_site"], false);
  EXPECT_EQ(read(lumen / "BRIEF.md"), "# lumen bakery!\n\n## Website\n" + url("/missing") + "\n");
  EXPECT_FALSE(fs::is_symlink(lumen / "BRIEF.md"));
  EXPECT_EQ(read(home.path() / "elsewhere.md"), "keep me");
  EXPECT_NE(read(lumen / "SITE.md").find(words(320)), std::string::npos);

  // A long name is cut at 24 characters, possibly after an underscore.
  EXPECT_EQ(own_project(ctx, "Abcdefghijklmnopqrstuvw xyz", "", "", "", "", "")["path"],
            own("abcdefghijklmnopqrstuvw_").string());
}

TEST_F(SiteFixture, RereadRefusals) {
  put_file("agents.json", Json::array({Json{{"id", "a1"}, {"persona", "Orrin"}},
                                       Json{{"id", "a2"}, {"website", "127.0.0.1:1/x"}}})
                              .dump());
  EXPECT_THROW(reread_site(ctx, "nobody"), py::KeyError);
  auto message = [&](const std::string& aid) {
    try {
      reread_site(ctx, aid);
    } catch (const py::ValueError& e) {
      return std::string(e.what());
    }
    return std::string("no ValueError");
  };
  EXPECT_EQ(message("a1"), "Could not read the website (add it under Who calls).");
  EXPECT_EQ(message("a2"), "Could not read 127.0.0.1:1/x.");
  EXPECT_EQ(sales_lines(log, "site https://127.0.0.1:1/x: ").size(), 1u);
  EXPECT_EQ(hits(), 0u);
  EXPECT_TRUE(model.paths().empty());
}

TEST_F(SiteFixture, RereadWritesTheProjectsSiteFileAndDraftsFromTheBrief) {
  site.on("GET", "/", html("<p>" + words(350) + "</p><p>Rye is $6.</p>"));
  model.claude_says(R"({"facts": ["We bake rye."], "prices": "Rye is $6.", "company": "ignored"})");
  const std::string folder = own_project(ctx, "Lumen", "", "We bake.", "", "", "")["path"];
  const std::string agents = Json::array({Json{{"id", "a1"}, {"website", url("/")}, {"project", {{"path", folder}}}},
                                          Json{{"id", "a2"}, {"website", url("/")}, {"project", {{"path", "/gone/x"}}}},
                                          Json{{"id", "a3"}, {"website", url("/")}}})
                                 .dump();
  put_file("agents.json", agents);
  const std::string read_words = words(350) + " Rye is $6.";
  // A link planted at the project's SITE.md is replaced, not followed.
  ASSERT_TRUE(qov::fs::write_file(home.path() / "elsewhere.md", "keep me", 0644));
  fs::create_symlink(home.path() / "elsewhere.md", fs::path(folder) / "SITE.md");

  const Json fresh = reread_site(ctx, "a1");
  EXPECT_FALSE(fs::is_symlink(fs::path(folder) / "SITE.md"));
  EXPECT_EQ(read(home.path() / "elsewhere.md"), "keep me");
  EXPECT_EQ(fresh.dump(), Json({{"facts", "We bake rye."}, {"prices", "Rye is $6."}, {"read", py::len(read_words)}}).dump());
  EXPECT_EQ(read(fs::path(folder) / "SITE.md"), "Words on " + url("/") + ":\n\n" + read_words + "\n");
  // The fresh words reach the draft through the brief, after BRIEF.md.
  EXPECT_TRUE(py::endswith(prompts().back(), "We bake.\n\n\nWords on " + url("/") + ":\n\n" + read_words + "\n"))
      << prompts().back();

  // A project folder that is gone: nothing written, drafted from the words.
  EXPECT_EQ(reread_site(ctx, "a2")["read"], py::len(read_words));
  EXPECT_FALSE(fs::exists("/gone/x/SITE.md"));
  EXPECT_TRUE(py::endswith(prompts().back(), read_words));
  EXPECT_EQ(reread_site(ctx, "a3")["facts"], "We bake rye.");
  EXPECT_EQ(file("agents.json"), agents);  // the agents are not changed

  // A draft without prices gives empty text.
  model.claude_says("{}");
  EXPECT_EQ(reread_site(ctx, "a3")["prices"], "");
}

}  // namespace
