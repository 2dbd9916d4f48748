// The brief phases as `qov-server call core.brief_phases <fn>` reaches them. The model call of partition_brief
// crosses as the name of a registered function, {"module": ..., "function": ...}, called with two positional
// texts (the system prompt, the user message) and answering the model's text.
#include "core/brief_phases/brief_phases.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::brief_phases {

namespace {

using Phases = std::vector<BriefPhase>;
using Texts = std::vector<std::string>;

// Resolves the reference once through sdk::named_function and wraps the result as a CallLlm; the
// lambda captures its own copy of fn, so the returned callable does not depend on `ref` staying
// alive.
CallLlm model_call_of(const Json& ref) {
  sdk::Function fn = sdk::named_function(ref, "call_llm_fn");
  return [fn](const std::string& system, const std::string& user) {
    sdk::Args args;
    // Both texts go as positionals, the system prompt first, in the same order as CallLlm's
    // parameters.
    args.positional = Json::array({system, user});
    Json answer = fn(args);
    // A non-text answer throws a TypeError naming the type received, instead of handing a
    // non-string to the phase parser.
    if (!answer.is_string()) {
      throw py::TypeError("call_llm_fn answered " + sdk::py_type_name(answer) + ", not the model's text");
    }
    return answer.get<std::string>();
  };
}

// Gathers the module's constant texts and numbers into one JSON object for the "constants" entry.
// Each string_view is copied into a std::string, and the hint array is rebuilt element by element.
Json module_constants() {
  Json hints = Json::array();
  for (auto h : _MULTIPHASE_HINTS) hints.push_back(std::string(h));
  return Json{{"PARTITION_MIN_BRIEF_CHARS", PARTITION_MIN_BRIEF_CHARS},
              {"_MULTIPHASE_HINTS", hints},
              {"_USER_TEMPLATE", std::string(_USER_TEMPLATE)},
              {"_PARTITION_SYSTEM", _PARTITION_SYSTEM()},
              {"_IOS_SCAFFOLD_DESC", std::string(_IOS_SCAFFOLD_DESC)},
              {"_IOS_DB_DESC", std::string(_IOS_DB_DESC)},
              {"_IOS_CORE_DESC", std::string(_IOS_CORE_DESC)},
              {"_IOS_AUX_DESC", std::string(_IOS_AUX_DESC)},
              {"_IOS_POLISH_DESC", std::string(_IOS_POLISH_DESC)}};
}

}  // namespace

// The BriefPhase entry acts as a constructor whose argument defaults ("compile", "standard", empty
// lists) match the struct's member initialisers. A phase built across the registry with only title
// and description therefore equals a default-initialised one with those two fields set.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using Type = std::optional<std::string>;
  return {"core.brief_phases",
          {def("constants", [] { return module_constants(); }),
           def("BriefPhase",
               [](const std::string& title, const std::string& description, const Texts& roles,
                  const std::string& verify_type, const std::vector<int64_t>& depends_on, const Texts& must_contain,
                  const std::string& model_tier) {
                 // Aggregate initialisation follows the struct's member order. Reordering its
                 // string or list members would pair these arguments with the wrong fields without
                 // any compile error.
                 return BriefPhase{title, description, roles, verify_type, depends_on, must_contain, model_tier};
               },
               arg("title"), arg("description"), arg("roles") = Json::array(), arg("verify_type") = "compile",
               arg("depends_on") = Json::array(), arg("must_contain") = Json::array(),
               arg("model_tier") = "standard"),
           def("as_dict", [](const BriefPhase& self) { return self.as_dict(); }, arg("self")),
           def("is_partitioner_enabled", &is_partitioner_enabled),
           def("should_partition_brief",
               [](const std::string& brief, const Type& project_type) {
                 // project_type defaults to null when the caller leaves it out.
                 return should_partition_brief(brief, project_type);
               },
               arg("brief"), arg("project_type") = nullptr),
           def("partition_brief",
               [](const std::string& brief, const Type& project_type, const Texts& available_roles,
                  const Json& call_llm_fn) {
                 // No stop token crosses the registry, so the call runs with a default
                 // std::stop_token, whose stop_requested is always false; Stopped is never raised
                 // from this entry.
                 return partition_brief(brief, project_type, available_roles, model_call_of(call_llm_fn));
               },
               arg("brief"), arg("project_type"), arg("available_roles"), arg("call_llm_fn")),
           def("_parse_phases_json", [](const std::string& raw) { return _parse_phases_json(raw); }, arg("raw")),
           def("_rule_based_partition",
               [](const Type& project_type, const Texts& available_roles) {
                 // The rule-based plan is reachable only through this entry; partition_brief
                 // itself returns an empty list instead of using it.
                 return _rule_based_partition(project_type, available_roles);
               },
               arg("project_type"), arg("available_roles"))},
          nullptr,
          nullptr};
}

}  // namespace core::brief_phases
