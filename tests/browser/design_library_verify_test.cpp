// The design library's preview check against a real headless Chromium: a preview renders sandboxed, with no
// network and no files, and its thumbnail is kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/assistant/design_library/verify/verify.h"
#include "lib/browser.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace verify = core::assistant::design_library::verify;
using qov::Json;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempDir;

// Each item has an id, which keys its check, and the HTML to render.
Json preview_item(const std::string& id, const std::string& html) { return {{"id", id}, {"preview_html", html}}; }

TEST(DesignLibraryVerify, RendersPreviewsSandboxed) {
  // A scale of 0 skips the browser's pauses. It is set back to 1 at the end.
  qov::browser::set_wait_scale(0);
  TempDir dir("qov-thumbs");
  ScriptedServer server;
  // The server would answer the stylesheet, so an empty journal shows that the preview never
  // requested it.
  server.on("GET", "/font.css", Reply{200, "body{}", {{"content-type", "text/css"}}});
  dir.write("secret.txt", "top secret");
  const std::string secret = (dir.path() / "secret.txt").string();
  const Json items = Json::array(
      {preview_item("fine", "<!doctype html><html><head><style>b{color:red}</style></head><body><b>Hi</b>"
                            "<script>document.body.dataset.ok = '1'</script></body></html>"),
       preview_item("throws", "<!doctype html><html><body><p>x</p><script>undefinedThing()</script></body></html>"),
       preview_item("network", "<!doctype html><html><head><link rel=stylesheet href='" + server.base_url() +
                                   "/font.css'></head><body><p>x</p></body></html>"),
       preview_item("file", "<!doctype html><html><body><p>x</p><iframe src='file://" + secret +
                                "'></iframe></body></html>"),
       preview_item("blank", "<!doctype html><html><body></body></html>"),
       preview_item("none", "")});
  // The thumbnail folder does not exist yet. verify creates it when it writes fine.png.
  const std::filesystem::path thumbs = dir.path() / "lib" / "thumbs";
  const Json checks = verify::verify(items, thumbs.string());
  ASSERT_EQ(checks.size(), 6u);
  // A passing preview has preview true and no notes.
  EXPECT_EQ(checks["fine"], (Json{{"preview", true}, {"notes", Json::object()}}));
  EXPECT_TRUE(std::filesystem::exists(thumbs / "fine.png"));
  EXPECT_FALSE(checks["throws"]["preview"].get<bool>());
  EXPECT_NE(checks["throws"]["notes"]["preview"].get<std::string>().find("the preview raised an error"),
            std::string::npos);
  EXPECT_FALSE(checks["network"]["preview"].get<bool>());
  EXPECT_TRUE(server.journal().empty());  // the stylesheet was never fetched
  EXPECT_FALSE(checks["file"]["preview"].get<bool>());
  // A preview that renders but shows nothing gets its own note.
  EXPECT_EQ(checks["blank"]["notes"]["preview"], "the preview shows nothing");
  EXPECT_EQ(checks["none"]["notes"]["preview"], "there is no preview");
  // `passed` reads a single item's check, and the failed preview does not pass.
  EXPECT_FALSE(verify::passed(checks["throws"]));
  EXPECT_TRUE(verify::passed(checks["fine"]));
  qov::browser::set_wait_scale(1);
}

}  // namespace
