// A server module: a folder under core/ named after its dotted name (core.shop.cart -> core/shop/cart/, namespace
// core::shop::cart), whose module.cpp returns the descriptor; the host's module list is generated from the folders.
//
//   struct Item { std::string sku; int64_t count = 1; };                     // a record and its fields, in order
//   const sdk::Record<Item>& record_of(const Item*) {
//     static const sdk::Record<Item> r("Item", {sdk::field("sku", &Item::sku), sdk::field("count", &Item::count)});
//     return r;
//   }
//   int64_t total(const std::vector<Item>& items, bool with_tax);           // a function, declared once below
//
//   sdk::Module module() {
//     return {"core.shop.cart",
//             {sdk::def("total", &total, sdk::arg("items"), sdk::kw_only(), sdk::arg("with_tax") = false)},
//             [](const sdk::ModuleContext& ctx) {                          // its routes (routes.cpp)
//               return std::vector<sdk::Route>{sdk::Route("GET", "/cart", "get_cart", "shop", "read", "The cart",
//                   [ctx](sdk::RequestContext&) { return sdk::Answer(200, load_cart(*ctx.database())); })};
//             },
//             nullptr};                                                    // on_start, when it has start-up work
//   }
//
// `qov-server call core.shop.cart total '[[{"sku": "a"}]]'` then reaches `total`. A module never opens storage or
// starts threads of its own at load: what it needs comes in its ModuleContext. A function of another module that
// may not be loaded is found by name when it is needed: sdk::import_function("core.shop.tax", "rate") (sdk/registry.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace sdk {

using RoutesOf = std::function<std::vector<Route>(const ModuleContext&)>;
using OnStart = std::function<void(const ModuleContext&)>;

struct Module {
  std::string name;                    // "core.project_axes"; the folder is core/project_axes/
  std::vector<FunctionDef> functions;  // reachable through `qov-server call <name> <function>`
  RoutesOf routes;                     // may be empty
  OnStart on_start;                    // may be empty; run once by `qov-server serve` before it accepts requests
};

// Adds every function of `module` to `registry`, each bound to `context`.
void register_module(Registry& registry, const Module& module, const ModuleContext& context);

}  // namespace sdk
