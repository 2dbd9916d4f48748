// GET/POST /todos, PATCH/DELETE /todos/{todo_id}. The shell shows a refusal's body as it is, so a refusal is one
// plain sentence rather than a problem object.
#include "core/todos/todos.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::todos {

namespace {

// Every refusal goes out through this helper as a UTF-8 plain-text body holding just the sentence.
sdk::Answer sentence(int status, const std::string& text) {
  return sdk::Answer(status, nullptr, {{"content-type", "text/plain; charset=utf-8"}}, text);
}

// Runs `f`, answering a module refusal with its sentence: a bad value 422, an unknown id 404.
template <class F>
sdk::Answer plainly(F&& f) {
  // Only py::KeyError and py::ValueError become answers here; any other exception leaves plainly
  // and reaches whatever called the handler.
  try {
    return f();
  } catch (const py::KeyError& e) {
    return sentence(404, e.what());
  } catch (const py::ValueError& e) {
    return sentence(422, e.what());
  }
}

// An absent key or a JSON null gives the fallback, but a present empty string is returned as it
// is. So {"status": ""} yields "" rather than "backlog", and create_todo then refuses it. A
// non-string such as {"title": 5} raises ValueError, which plainly answers with 422.
std::string text_of(const Json& body, const char* key, const std::string& fallback = {}) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw py::ValueError(std::string("The field '") + key + "' must be text.");
  return it->get<std::string>();
}

// Refuses arrays, strings and null bodies before any field is read. The reference points into c's
// body, so it must not be kept past the request.
const Json& object_of(const sdk::RequestContext& c) {
  if (!c.body.is_object()) throw py::ValueError("The request body must be a JSON object.");
  return c.body;
}

sdk::Answer create(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  return plainly([&] {
    const Json& body = object_of(c);
    // An absent or null priority stays 0. A non-integer such as 1.5 or "2" is refused here, while
    // the range 0..3 is left to create_todo.
    int64_t priority = 0;
    if (auto it = body.find("priority"); it != body.end() && !it->is_null()) {
      if (!it->is_number_integer()) throw py::ValueError("The priority must be a whole number from 0 to 3.");
      priority = it->get<int64_t>();
    }
    // Empty text for notes or due_at is stored as JSON null, so {"notes": ""} and a missing notes
    // end up the same.
    const std::string notes = text_of(body, "notes");
    const std::string due = text_of(body, "due_at");
    // A missing project_key or title reaches create_todo as empty text, which it refuses as blank.
    // On success the stored row comes back with 201.
    return sdk::Answer(201, create_todo(ctx, text_of(body, "project_key"), text_of(body, "title"),
                                        notes.empty() ? Json(nullptr) : Json(notes),
                                        text_of(body, "status", "backlog"), priority,
                                        due.empty() ? Json(nullptr) : Json(due)));
  });
}

// The body schema declared for both POST and PATCH, built once on first use and shared by both.
// Its status enum reads STATUSES(), so it follows that list.
const Json& todo_schema() {
  static const Json schema = {{"type", "object"},
                              {"properties",
                               {{"project_key", {{"type", "string"}}},
                                {"title", {{"type", "string"}}},
                                {"notes", {{"type", "string"}}},
                                {"status", {{"type", "string"}, {"enum", STATUSES()}}},
                                {"priority", {{"type", "integer"}, {"minimum", 0}, {"maximum", 3}}},
                                {"due_at", {{"type", "string"}}}}}};
  return schema;
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Declared once and shared by the PATCH and DELETE routes.
  const std::vector<sdk::RouteParam> id{sdk::RouteParam("todo_id", "path", "string", true, "The todo's id")};
  return {
      sdk::Route("GET", "/todos", "list_todos", "todos", "read", "The person's todos, by project key",
                 [ctx](sdk::RequestContext& c) {
                   return plainly([&] {
                     // list_todos treats empty text as no filter, so each query parameter narrows
                     // the list only when it has a value.
                     return sdk::Answer(200, list_todos(ctx, c.query_param("project_key"), c.query_param("status")));
                   });
                 })
          .with_params({sdk::RouteParam("project_key", "query", "string", false, "Only this project key"),
                        sdk::RouteParam("status", "query", "string", false, "Only this status")}),
      sdk::Route("POST", "/todos", "create_todo", "todos", "write", "Add a todo",
                 [ctx](sdk::RequestContext& c) { return create(ctx, c); })
          .with_body(todo_schema()),
      sdk::Route("PATCH", "/todos/{todo_id}", "update_todo", "todos", "write", "Change a todo's fields",
                 [ctx](sdk::RequestContext& c) {
                   return plainly([&] {
                     // object_of refuses a body that is not an object. update_todo then checks
                     // every field before it writes anything.
                     return sdk::Answer(200, update_todo(ctx, c.path_param("todo_id"), object_of(c)));
                   });
                 })
          .with_params(id)
          .with_body(todo_schema()),
      sdk::Route("DELETE", "/todos/{todo_id}", "delete_todo", "todos", "destructive", "Delete a todo",
                 [ctx](sdk::RequestContext& c) {
                   // DELETE does not go through plainly. delete_todo reports an unknown id by
                   // returning false, and this handler turns that into the 404 sentence itself.
                   const std::string todo_id = c.path_param("todo_id");
                   if (!delete_todo(ctx, todo_id)) return sentence(404, "No todo has the id " + todo_id + ".");
                   return sdk::Answer(200, Json{{"deleted", true}, {"id", todo_id}});
                 })
          .with_params(id),
  };
}

}  // namespace core::todos
