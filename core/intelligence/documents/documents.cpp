/*
 * Stores a project's knowledge documents in the server database. upload_text checks the name and
 * text and splits the text into paragraph-based chunks with _split_chunks. Then, inside one
 * transaction, it picks an unused 8-hex-digit id, writes every chunk row followed by the document
 * row, and reads that row back as its answer. tables() requests the schema migration at the start
 * of every operation. Chunk listing and deletion both go through the project-scoped document_row
 * lookup, so an id that belongs to another project raises KeyError just like an unknown one.
 */
#include "core/intelligence/documents/documents.h"

#include <chrono>

#include "core/db/models/models.h"
#include "core/intelligence/prompt_history/vector_store.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::intelligence::documents {

namespace {

// Requests migration version 1 of "intelligence.documents" on every call, so the two tables and
// the project index exist before any query; the CREATE ... IF NOT EXISTS statements leave existing
// tables as they are.
std::shared_ptr<sdk::Database> tables(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("intelligence.documents",
              {{1,
                "CREATE TABLE IF NOT EXISTS project_documents (document_id TEXT PRIMARY KEY, "
                "project_id INTEGER NOT NULL, filename TEXT NOT NULL, doc_type TEXT NOT NULL, "
                "chunk_count INTEGER NOT NULL, total_tokens INTEGER NOT NULL, created_at REAL NOT NULL);"
                "CREATE INDEX IF NOT EXISTS project_documents_project ON project_documents (project_id);"
                "CREATE TABLE IF NOT EXISTS document_chunks (document_id TEXT NOT NULL, chunk_index INTEGER NOT NULL, "
                "text TEXT NOT NULL, tokens INTEGER NOT NULL, PRIMARY KEY (document_id, chunk_index));"}});
  return db;
}

// Raises KeyError, e.g. "Project 7 not found.", when get_project finds no project with that
// number.
void require_project(sdk::Database& db, int64_t project_id) {
  if (!core::db::models::get_project(db, project_id)) {
    throw py::KeyError("Project " + std::to_string(project_id) + " not found.");
  }
}

// The document's row, or a KeyError naming it.
Json document_row(sdk::Database& db, int64_t project_id, const std::string& document_id) {
  // Filtering on project_id as well as document_id makes a document of another project look
  // missing.
  Json row = db.query_one(
      "SELECT document_id, filename, doc_type, chunk_count, total_tokens, created_at FROM project_documents "
      "WHERE project_id = ? AND document_id = ?",
      {project_id, document_id});
  if (row.is_null()) throw py::KeyError("Document " + document_id + " not found.");
  return row;
}

// Four random bytes, each written as two lower-case hex digits with the high nibble first, give an
// 8-character id; e.g. byte 0xA3 becomes "a3".
std::string hex_id() {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : qov::fs::random_bytes(4)) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

// The paragraphs of a text: runs of lines that hold something, separated by blank lines.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (const std::string& line : py::splitlines(text)) {
    // A whitespace-only line ends the current paragraph; a run of blank lines adds no empty
    // paragraph, because only a non-empty current is pushed.
    if (py::strip(line).empty()) {
      if (!current.empty()) out.push_back(current);
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    // Trailing whitespace is dropped from each kept line, but leading indentation stays.
    current += py::rstrip(line);
  }
  // The last paragraph has no blank line after it, so it is pushed here.
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace

// Packs paragraphs greedily: each one joins the current chunk unless that would pass max_words.
// E.g. with max_words 5 and paragraphs of 3, 2 and 4 words, the first two share a chunk (3+2=5)
// and the third starts a new one.
std::vector<std::string> _split_chunks(const std::string& text, int64_t max_words) {
  if (max_words <= 0) throw py::ValueError("max_words must be positive");
  const size_t limit = static_cast<size_t>(max_words);
  std::vector<std::string> chunks;
  std::string current;
  size_t current_words = 0;
  auto flush = [&] {
    if (!current.empty()) chunks.push_back(current);
    current.clear();
    current_words = 0;
  };
  for (const std::string& para : paragraphs(text)) {
    const std::vector<std::string> words = py::split(para);
    // An oversized paragraph first flushes the pending chunk, so the order is kept. It is then cut
    // into slices of limit words joined by single spaces, which drops its line breaks; e.g. 450
    // words with limit 200 give 200, 200 and 50.
    if (words.size() > limit) {
      flush();
      for (size_t at = 0; at < words.size(); at += limit) {
        const size_t end = std::min(words.size(), at + limit);
        chunks.push_back(py::join(" ", std::vector<std::string>(words.begin() + at, words.begin() + end)));
      }
      continue;
    }
    // Flushing before appending keeps each packed chunk within limit words; a paragraph of exactly
    // limit words fills an empty chunk alone.
    if (current_words + words.size() > limit) flush();
    if (!current.empty()) current += "\n\n";
    current += para;
    current_words += words.size();
  }
  flush();
  return chunks;
}

// Only the last path component counts, so "notes/a.MD" gives "md" and "archive.tar.gz" gives "gz";
// no dot, a leading dot only (".env") or a trailing dot ("a.") give "text".
std::string _doc_type(const std::string& filename) {
  const std::string name = std::filesystem::path(filename).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "text";
  return py::lower(name.substr(dot + 1));
}

Json upload_text(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& text,
                 const std::string& filename) {
  const std::string name = py::strip(filename);
  if (name.empty()) throw py::ValueError("The document needs a file name.");
  // The name and text are checked before the database is opened, so a blank text fails without
  // touching any table.
  const std::vector<std::string> chunks = _split_chunks(text);
  if (chunks.empty()) throw py::ValueError("The document's text is empty.");
  auto db = tables(ctx);
  require_project(*db, project_id);
  // Seconds since the epoch, as a double, from the context's clock; stored as created_at.
  const double now = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  return db->transaction([&] {
    std::string id = hex_id();
    while (!db->query_one("SELECT 1 AS x FROM project_documents WHERE document_id = ?", {id}).is_null()) id = hex_id();
    int64_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Tokens are whitespace-separated words, so total_tokens is the sum of the chunks' word
      // counts.
      const auto tokens = static_cast<int64_t>(py::split(chunks[i]).size());
      total += tokens;
      db->exec("INSERT INTO document_chunks (document_id, chunk_index, text, tokens) VALUES (?, ?, ?, ?)",
               {id, static_cast<int64_t>(i), chunks[i], tokens});
    }
    // The document row comes after its chunks, in the same transaction.
    db->exec(
        "INSERT INTO project_documents (document_id, project_id, filename, doc_type, chunk_count, total_tokens, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, project_id, name, _doc_type(name), static_cast<int64_t>(chunks.size()), total, now});
    // Reads the row back so the answer carries exactly the columns that list_documents returns.
    return document_row(*db, project_id, id);
  });
}

Json list_documents(const sdk::ModuleContext& ctx, int64_t project_id) {
  auto db = tables(ctx);
  require_project(*db, project_id);
  // rowid breaks ties between documents with the same created_at, keeping insertion order.
  return db->query(
      "SELECT document_id, filename, doc_type, chunk_count, total_tokens, created_at FROM project_documents "
      "WHERE project_id = ? ORDER BY created_at, rowid",
      {project_id});
}

Json list_chunks(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& document_id) {
  auto db = tables(ctx);
  // Called only to raise KeyError for a document outside this project; the chunks are then
  // selected by document_id alone.
  document_row(*db, project_id, document_id);
  return db->query(
      "SELECT chunk_index, text, tokens FROM document_chunks WHERE document_id = ? ORDER BY chunk_index",
      {document_id});
}

void delete_document(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& document_id) {
  auto db = tables(ctx);
  // The existence check and both deletes share one transaction; the chunks go first, then the
  // document row.
  db->transaction([&] {
    document_row(*db, project_id, document_id);
    db->exec("DELETE FROM document_chunks WHERE document_id = ?", {document_id});
    db->exec("DELETE FROM project_documents WHERE document_id = ?", {document_id});
  });
}

Json intelligence_status() {
  // The embedding size is measured by embedding an empty string with local_embed_text; the
  // initialized flags are fixed values.
  const auto dim = static_cast<int64_t>(core::intelligence::prompt_history::local_embed_text("").size());
  return {{"vector_store", {{"initialized", true}, {"embed_dim", dim}}},
          {"doc_processor", {{"initialized", true}}},
          {"training_pipeline", {{"initialized", false}}},
          {"model_registry", {{"initialized", false}}},
          {"prompt_history", {{"initialized", true}}}};
}

}  // namespace core::intelligence::documents
