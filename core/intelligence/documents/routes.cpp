// Intelligence routes:
//   GET    /intelligence/status                                       which components this server has
//   GET    /intelligence/training/status[/{role}], /intelligence/models   501: not part of this server
//   GET    /intelligence/projects/{project_id}/documents              the project's documents
//   POST   /intelligence/projects/{project_id}/documents/text         {"text", "filename"}: a new document
//   DELETE /intelligence/projects/{project_id}/documents/{document_id}
#include "core/db/models/models.h"
#include "core/intelligence/documents/documents.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::intelligence::documents {

// Builds the intelligence routes, and each handler captures ctx by value. Path parameters and body
// fields are read before sdk::answering is entered; only the document operations run inside it.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::RequestContext;
  using sdk::Route;
  // Descriptions attached with with_params: both parameters come from the path and are required.
  const sdk::RouteParam pid("project_id", "path", "integer", true, "The project's number");
  const sdk::RouteParam did("document_id", "path", "string", true, "The document's id");
  // Turns the project_id path segment into a number through core::db::models::path_id; the three
  // document routes share it.
  auto id = [](const RequestContext& c) { return core::db::models::path_id(c.path_params, "project_id"); };
  // Reasons handed to sdk::not_ready_route for the training and model-registry endpoints, which
  // this server does not provide.
  const std::string training = "Training local models is not part of this Qov.";
  const std::string registry = "A registry of fine-tuned models is not part of this Qov.";
  // The status route needs no ctx, because intelligence_status reads no database.
  return {
      Route("GET", "/intelligence/status", "intelligence_status", "intelligence", "read",
            "Which parts of the intelligence layer this server has",
            [](RequestContext&) { return sdk::Answer(200, intelligence_status()); }),
      sdk::not_ready_route("GET", "/intelligence/training/status", "training_status", "intelligence", "read",
                           "The training pipeline's samples and readiness", training),
      sdk::not_ready_route("GET", "/intelligence/training/status/{role}", "training_role_status", "intelligence",
                           "read", "One role's training readiness", training),
      sdk::not_ready_route("GET", "/intelligence/models", "fine_tuned_models", "intelligence", "read",
                           "The fine-tuned models", registry),
      Route("GET", "/intelligence/projects/{project_id}/documents", "list_documents", "intelligence", "read",
            "The project's knowledge documents",
            [ctx, id](RequestContext& c) {
              // The project number is parsed before answering is entered, so its parsing is not
              // wrapped by answering.
              const int64_t project_id = id(c);
              return sdk::answering([&] { return sdk::Answer(200, list_documents(ctx, project_id)); });
            })
          .with_params({pid}),
      Route("POST", "/intelligence/projects/{project_id}/documents/text", "upload_document_text", "intelligence",
            "write", "Add a text to the project's knowledge documents",
            [ctx, id](RequestContext& c) {
              const int64_t project_id = id(c);
              // Both fields are read outside answering; the schema below lists them as required
              // strings.
              const Json& body = sdk::object_body(c);
              const std::string text = sdk::text_field(body, "text");
              const std::string filename = sdk::text_field(body, "filename");
              // Upload answers 200 with the stored document row that upload_text returns.
              return sdk::answering([&] { return sdk::Answer(200, upload_text(ctx, project_id, text, filename)); });
            })
          .with_params({pid})
          .with_body({{"type", "object"},
                      {"properties", {{"text", {{"type", "string"}}}, {"filename", {{"type", "string"}}}}},
                      {"required", {"text", "filename"}}}),
      Route("DELETE", "/intelligence/projects/{project_id}/documents/{document_id}", "delete_document",
            "intelligence", "destructive", "Forget a knowledge document",
            [ctx, id](RequestContext& c) {
              const int64_t project_id = id(c);
              // document_id is taken as raw text, and any string is looked up. One that is not in
              // this project makes delete_document raise KeyError inside answering.
              const std::string document_id = c.path_param("document_id");
              return sdk::answering([&] {
                delete_document(ctx, project_id, document_id);
                // Echoes the id the caller sent, since delete_document returns nothing.
                return sdk::Answer(200, Json{{"deleted", true}, {"document_id", document_id}});
              });
            })
          .with_params({pid, did}),
  };
}

}  // namespace core::intelligence::documents
