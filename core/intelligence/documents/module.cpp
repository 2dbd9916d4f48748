/*
 * Registers the document functions, including the _split_chunks and _doc_type helpers, as module
 * core.intelligence.documents, with its HTTP routes and no start hook.
 */
#include "core/intelligence/documents/documents.h"
#include "sdk/module.h"

namespace core::intelligence::documents {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // max_words defaults to kMaxChunkWords here as in the C++ declaration, so both kinds of caller
  // get 200-word chunks unless they pass another limit.
  return {"core.intelligence.documents",
          {
              def("upload_text", &upload_text, arg("project_id"), arg("text"), arg("filename")),
              def("list_documents", &list_documents, arg("project_id")),
              def("list_chunks", &list_chunks, arg("project_id"), arg("document_id")),
              def("delete_document", &delete_document, arg("project_id"), arg("document_id")),
              def("intelligence_status", &intelligence_status),
              def("_split_chunks", &_split_chunks, arg("text"), arg("max_words") = kMaxChunkWords),
              def("_doc_type", &_doc_type, arg("filename")),
          },
          routes,
          nullptr};
}

}  // namespace core::intelligence::documents
