// core.supervisor is one module written in two halves: the web half (review records, model choice, web fixes,
// build-log parsers, fix and review prompts) and the Swift half (Swift workspace analysis, source fixes, build-error
// fixes, project-spec repair). Each half lists the functions it declares; module.cpp joins the two lists.
#pragma once

#include <vector>

#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::supervisor {

std::vector<sdk::FunctionDef> web_functions();
std::vector<sdk::FunctionDef> swift_functions();
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::supervisor
