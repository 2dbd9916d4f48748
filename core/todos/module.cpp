#include "core/todos/todos.h"
#include "sdk/module.h"

namespace core::todos {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.todos",
          {
              def("list_todos", &list_todos, arg("project_key") = "", arg("status") = ""),
              def("create_todo", &create_todo, arg("project_key"), arg("title"), arg("notes") = Json(nullptr),
                  arg("status") = "backlog", arg("priority") = 0, arg("due_at") = Json(nullptr)),
              def("update_todo", &update_todo, arg("todo_id"), arg("fields")),
              def("delete_todo", &delete_todo, arg("todo_id")),
              def("_uuid4", &_uuid4),
              def("STATUSES", [] { return STATUSES(); }),
          },
          routes,
          nullptr};
}

}  // namespace core::todos
