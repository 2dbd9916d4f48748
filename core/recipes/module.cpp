/*
 * Publishes the recipe store as the core.recipes module, with each function forwarding to the
 * store function of the same name. When no values are given, render gets an empty object, so any
 * recipe that has fields raises KeyError.
 */
#include "core/recipes/recipes.h"
#include "sdk/module.h"

namespace core::recipes {

sdk::Module module() {
  using qov::Json;
  using sdk::arg;
  using sdk::def;
  return {"core.recipes",
          {def("names", [] { return names(); }), def("get", [](const std::string& name) { return get(name); }, arg("name")),
           def("render",
               [](const std::string& name, const Json& values) {
                 return render(name, values);
               },
               arg("name"), arg("values") = Json::object()),
           def("fields", [](const std::string& name) { return fields(name); }, arg("name"))},
          nullptr,
          nullptr};
}

}  // namespace core::recipes
