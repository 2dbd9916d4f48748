// A project's knowledge documents through the host's routes: texts split into counted chunks, kept per project,
// listed and deleted; the intelligence layer's status; training and the model registry refused as not ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/models/models.h"
#include "core/intelligence/documents/documents.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"

namespace core::intelligence::documents {
namespace {

using qov::testing::json_of;

// n words "w1 w2 ... wn".
std::string words_text(int n, const std::string& stem = "w") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? " " : "") + stem + std::to_string(i);
  return out;
}

// Counts words per chunk with py::split, which splits on runs of whitespace, because the chunk
// limit is measured in words.
std::vector<size_t> word_counts(const std::vector<std::string>& chunks) {
  std::vector<size_t> out;
  for (const auto& c : chunks) out.push_back(py::split(c).size());
  return out;
}

// "paragraphs that fit together": 2+2+1 = 5 is within 5, so one chunk, and three newlines still
// make one break. In "a long paragraph between short ones" x y stays alone because 2+7 overflows.
// The 7 words are cut into 5 and 2, and z then starts its own chunk instead of joining the
// remainder. Single \n or \r\n lines do not split a paragraph.
TEST(DocumentChunks, WholeParagraphsUpToTheLimitAndLongOnesCutAtWords) {
  struct Case {
    std::string name, text;
    int64_t max;
    std::vector<size_t> counts;
  };
  const std::vector<Case> cases = {
      {"empty", "", 5, {}},
      {"blank lines only", " \n\t\n\n", 5, {}},
      {"one short paragraph", "a b c", 5, {3}},
      {"paragraphs that fit together", "a b\n\nc d\n\n\ne", 5, {5}},
      {"a paragraph that would overflow starts a chunk", "a b c\n\nd e f", 5, {3, 3}},
      {"exactly the limit", words_text(5), 5, {5}},
      {"a long paragraph is cut", words_text(12), 5, {5, 5, 2}},
      {"a long paragraph between short ones", "x y\n\n" + words_text(7) + "\n\nz", 5, {2, 5, 2, 1}},
      {"lines of one paragraph stay together", "a b\nc d\r\ne", 5, {5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word_counts(_split_chunks(c.text, c.max)), c.counts) << c.name;
  }
  // Paragraph breaks inside a chunk are kept; a cut paragraph's words are joined by single blanks.
  EXPECT_EQ(_split_chunks("a b\n\nc", 5), (std::vector<std::string>{"a b\n\nc"}));
  // Within a cut paragraph, runs of blanks and tabs become one blank.
  EXPECT_EQ(_split_chunks("a  b\tc d", 2), (std::vector<std::string>{"a b", "c d"}));
  // The default limit is 200 words: 450 words split into 200, 200 and 50.
  EXPECT_EQ(word_counts(_split_chunks(words_text(450))), (std::vector<size_t>{200, 200, 50}));
  // A limit of zero is refused with ValueError.
  EXPECT_THROW(_split_chunks("a", 0), py::ValueError);
}

TEST(DocumentChunks, TypeFromTheExtension) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"notes.md", "md"}, {"README.TXT", "txt"}, {"spec", "text"},        {".env", "text"},
      {"a.b.json", "json"}, {"dir/x.Py", "py"}, {"trailing.", "text"},
  };
  // The type is the lowercased text after the last dot; with no dot, a leading-dot name or a
  // trailing dot, it falls back to "text".
  for (const auto& [name, type] : rows) EXPECT_EQ(_doc_type(name), type) << name;
}

class DocumentRoutes : public ::testing::Test {
 protected:
  // Creates the project row directly in the database and returns its id, bypassing the project
  // routes.
  int64_t project(const std::string& name) {
    return core::db::models::create_project(*host.database(), name).id;
  }
  std::string docs(int64_t pid) { return "/intelligence/projects/" + std::to_string(pid) + "/documents"; }
  qov::testing::HostHarness host;
};

TEST_F(DocumentRoutes, UploadListAndDeleteKeepEachProjectsOwn) {
  const int64_t blog = project("Blog");
  const int64_t shop = project("Shop");
  EXPECT_EQ(json_of(host.get(docs(blog))), Json::array());

  const std::string text = words_text(150, "a") + "\n\n" + words_text(100, "b") + "\n\n" + words_text(30, "c");
  auto r = host.post(docs(blog) + "/text", {{"text", text}, {"filename", "Guide.MD"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json doc = json_of(r);
  EXPECT_EQ(doc["filename"], "Guide.MD");
  EXPECT_EQ(doc["doc_type"], "md");
  // 150+100 exceeds the 200-word default, so the first paragraph is a chunk alone and the next two
  // make 130; total_tokens is the word sum, 280.
  EXPECT_EQ(doc["chunk_count"], 2);  // 150 | 100 + 30
  EXPECT_EQ(doc["total_tokens"], 280);
  EXPECT_TRUE(doc["created_at"].is_number());
  const std::string id = doc["document_id"].get<std::string>();
  EXPECT_EQ(id.size(), 8u);  // the whole id is what the dashboard lists

  ASSERT_EQ(host.post(docs(blog) + "/text", {{"text", "short note"}, {"filename", "todo"}}).status, 200);
  ASSERT_EQ(host.post(docs(shop) + "/text", {{"text", "prices"}, {"filename", "p.txt"}}).status, 200);

  const Json listed = json_of(host.get(docs(blog)));
  ASSERT_EQ(listed.size(), 2u);
  // The listing repeats the upload reply exactly and keeps upload order; the one-word-per-blank
  // count gives "short note" 2 tokens.
  EXPECT_EQ(listed[0], doc);
  EXPECT_EQ(listed[1]["filename"], "todo");
  EXPECT_EQ(listed[1]["doc_type"], "text");
  EXPECT_EQ(listed[1]["total_tokens"], 2);
  EXPECT_EQ(json_of(host.get(docs(shop))).size(), 1u);

  // The chunks are kept in order with their counts.
  sdk::ModuleContext ctx = sdk::standalone_context("core.intelligence.documents", host.home().path());
  const Json chunks = list_chunks(ctx, blog, id);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["chunk_index"], 0);
  EXPECT_EQ(chunks[0]["tokens"], 150);
  EXPECT_EQ(chunks[1]["tokens"], 130);
  EXPECT_TRUE(chunks[1]["text"].get<std::string>().starts_with("b1 "));

  // Another project's document is not this project's to delete.
  auto wrong = host.handle("DELETE", docs(shop) + "/" + id);
  EXPECT_EQ(wrong.status, 404) << wrong.body;
  auto gone = host.handle("DELETE", docs(blog) + "/" + id);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(json_of(gone), (Json{{"deleted", true}, {"document_id", id}}));
  EXPECT_EQ(json_of(host.get(docs(blog))).size(), 1u);
  EXPECT_EQ(host.handle("DELETE", docs(blog) + "/" + id).status, 404);
  // After the delete, list_chunks raises KeyError and no rows remain in document_chunks for that
  // id.
  EXPECT_THROW(list_chunks(ctx, blog, id), py::KeyError);
  EXPECT_EQ(host.database()->query("SELECT 1 AS x FROM document_chunks WHERE document_id = ?", {id}).size(), 0u);
}

TEST_F(DocumentRoutes, RefusalsNameWhatIsWrong) {
  const int64_t blog = project("Blog");
  struct Case {
    std::string method, path, body;
    int status;
    std::string detail;
  };
  // The non-numeric project id gives 422 with no detail checked; the other refusals name the
  // problem in detail.
  const std::vector<Case> cases = {
      {"GET", docs(99), "", 404, "Project 99 not found."},
      {"POST", docs(99) + "/text", R"({"text":"a","filename":"a.md"})", 404, "Project 99 not found."},
      {"GET", "/intelligence/projects/abc/documents", "", 422, ""},
      {"POST", docs(blog) + "/text", R"({"text":"  \n ","filename":"a.md"})", 422, "The document's text is empty."},
      {"POST", docs(blog) + "/text", R"({"text":"a"})", 422, "The document needs a file name."},
      {"POST", docs(blog) + "/text", R"({"text":5,"filename":"a"})", 422, "The field 'text' must be text."},
      {"POST", docs(blog) + "/text", R"([1])", 422, "The request body must be a JSON object."},
      {"DELETE", docs(blog) + "/deadbeef", "", 404, "Document deadbeef not found."},
  };
  for (const Case& c : cases) {
    auto r = host.handle(c.method, c.path, {}, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(json_of(r)["detail"], c.detail) << c.path;
    }
  }
  // None of the refused uploads left a document behind in the project.
  EXPECT_EQ(json_of(host.get(docs(blog))), Json::array());  // nothing half-kept
}

TEST_F(DocumentRoutes, StatusNamesThisServersComponentsAndTrainingIsNotOurs) {
  const Json status = json_of(host.get("/intelligence/status"));
  // The vector store reports a positive embedding size and no pgvector field.
  EXPECT_EQ(status["vector_store"]["initialized"], true);
  EXPECT_GT(status["vector_store"]["embed_dim"].get<int64_t>(), 0);
  EXPECT_FALSE(status["vector_store"].contains("pgvector"));
  EXPECT_EQ(status["doc_processor"], (Json{{"initialized", true}}));
  EXPECT_EQ(status["training_pipeline"], (Json{{"initialized", false}}));
  EXPECT_EQ(status["model_registry"], (Json{{"initialized", false}}));
  EXPECT_EQ(status["prompt_history"], (Json{{"initialized", true}}));
  // The training and model routes answer 501 with the problem kind not_ready_yet.
  for (const std::string path :
       {"/intelligence/training/status", "/intelligence/training/status/qa", "/intelligence/models"}) {
    auto r = host.get(path);
    EXPECT_EQ(r.status, 501) << path;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet") << path;
  }
}

}  // namespace
}  // namespace core::intelligence::documents
