// core.intelligence.documents — a project's knowledge documents, and which parts of the intelligence layer this
// server has.
//
// A document is a text kept under a file name in the server's database (tables project_documents and
// document_chunks). It is split into chunks of whole paragraphs (paragraphs are separated by blank lines), at most
// 200 words a chunk; a paragraph longer than that is cut at word boundaries. A chunk counts one token per word.
// A document's id is 8 hex digits: the dashboard lists the first 8 characters of an id and deletes by the id typed.
//
// Training local models and the registry of fine-tuned models are not part of this server: their routes answer 501.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::intelligence::documents {

using qov::Json;

inline constexpr int64_t kMaxChunkWords = 200;

// The chunks of `text`: whole paragraphs joined by a blank line while they fit in `max_words` words; a longer
// paragraph is cut into pieces of `max_words` words joined by single blanks. No chunk is empty; an empty or blank
// text has none.
std::vector<std::string> _split_chunks(const std::string& text, int64_t max_words = kMaxChunkWords);
// The kind of a document from its file name: the extension in lower case without its dot ("md", "txt"), "text"
// when it has none.
std::string _doc_type(const std::string& filename);

// Keeps `text` as a new document of the project: {document_id, filename, doc_type, chunk_count, total_tokens,
// created_at}. py::KeyError for an unknown project; py::ValueError for an empty file name or a blank text.
Json upload_text(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& text,
                 const std::string& filename);
// The project's documents, oldest first, each as upload_text answers it. py::KeyError for an unknown project.
Json list_documents(const sdk::ModuleContext& ctx, int64_t project_id);
// The chunks of one document in order: [{chunk_index, text, tokens}]. py::KeyError when the project has no such
// document.
Json list_chunks(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& document_id);
// Forgets the document and its chunks. py::KeyError when the project has no such document.
void delete_document(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& document_id);

// The intelligence layer's components, each {"initialized"} (and the vector store's "embed_dim"): the vector store
// (lessons found by meaning, on the built-in embedding), the document processor (this module) and the prompt
// history are here; the training pipeline and the model registry are not.
Json intelligence_status();

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::intelligence::documents
