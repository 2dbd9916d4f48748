// The concept writer as `qov-server call core.gamedev.concept_proposer <fn>` reaches it. draft's model call
// crosses as the name of a registered function, {"module": ..., "function": ...}, called with two positional texts
// (the system prompt, the user message) and answering the model's text; `_concept_llm` of this module is one.
#include "core/gamedev/concept_proposer/concept_proposer.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::gamedev::concept_proposer {

namespace {

ConceptLlm llm_of(const Json& ref) {
  sdk::Function fn = sdk::named_function(ref, "llm");
  return [fn](const std::string& system, const std::string& user) {
    sdk::Args args;
    args.positional = Json::array({system, user});
    Json answer = fn(args);
    if (!answer.is_string()) throw py::TypeError("llm answered " + sdk::py_type_name(answer) + ", not the model's text");
    return answer.get<std::string>();
  };
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.gamedev.concept_proposer",
          {def("PITCH_FIELDS", [] { return Json(PITCH_FIELDS()); }),
           def("_SYSTEM", [] { return _SYSTEM(); }),
           def("draft", [](const std::string& world, const Json& llm) { return draft(world, llm_of(llm)); },
               arg("world"), arg("llm")),
           def("_pitches_of", &_pitches_of, arg("reply")),
           def("canon_from", &canon_from, arg("pitch"), arg("notes"), arg("source")),
           def("_concept_llm", &_concept_llm, arg("system"), arg("user"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::concept_proposer
