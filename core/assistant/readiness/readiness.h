// core.assistant.readiness — the readiness auditor: what each module of the module catalog needs before its jobs
// can work. Every module of MODULES must carry a declaration (one that lists nothing says the module needs
// nothing); the tool catalog refuses to build while one is missing.
//
// This holds the modules the declaration table covers and the check over it; the requirement records and their
// evaluation are added beside it.
#pragma once

#include <string>
#include <vector>

namespace sdk {
struct Module;
}

namespace core::assistant::readiness {

// The ids of the modules that carry a readiness declaration, in the declaration table's order.
const std::vector<std::string>& declared_modules();

// The id of every module of MODULES without a declaration, in catalog order; empty when all are declared.
std::vector<std::string> undeclared_modules();

sdk::Module module();

}  // namespace core::assistant::readiness
