// The readiness auditor: the requirement catalogue (keys, accounts, signing, settings, installable packages) with
// its texts in Turkish and English, what each module and each of its tools needs, and the functions that judge a
// requirement by its probes and turn a module's needs into a verdict, a screen strip or the Setup Guide's list.
// The tables are built once on first use and only read afterwards.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/record.h"

namespace sdk {
struct Module;
struct ModuleContext;
}

namespace core::assistant::readiness {

using qov::Json;

// ---- records ---------------------------------------------------------------------------------------------------

extern const std::vector<std::string> KINDS;

struct Probe {
  std::string kind;
  std::string env;
  std::optional<std::string> config_key;
  std::string path;
  std::string field;
  std::optional<std::vector<std::string>> any_item;  // (member name, wanted value)
};
const sdk::Record<Probe>& record_of(const Probe*);
void to_json(Json& j, const Probe& p);
void from_json(const Json& j, Probe& p);

struct Requirement {
  std::string id;
  std::string kind;
  std::string label;
  std::string why;
  std::string where;
  std::string where_label;
  std::optional<std::string> guide;
  bool optional = false;
  std::vector<Probe> probes;

  // The object the cards, the chat, the Setup Guide and the routes receive: never the probes.
  Json public_(const std::string& state = "missing") const;
};
const sdk::Record<Requirement>& record_of(const Requirement*);
void to_json(Json& j, const Requirement& r);
void from_json(const Json& j, Requirement& r);

// A GET on the server's own API: (status, body), the body parsed JSON or the text when it is not JSON. It raises
// when the request itself fails.
using HttpGet = std::function<std::pair<int, Json>(const std::string& path)>;

struct ToolNeeds {
  std::string path;
  std::vector<std::string> needs;
  std::vector<std::string> methods = {"POST"};
  std::vector<std::pair<std::string, std::string>> when;
  std::vector<std::string> intent;
};
void to_json(Json& j, const ToolNeeds& t);

struct ModuleNeeds {
  std::string module;
  std::vector<std::string> needs;
  std::vector<ToolNeeds> tools;
  std::string note;
};
void to_json(Json& j, const ModuleNeeds& m);

// ---- tables ----------------------------------------------------------------------------------------------------

using Requirements = std::vector<std::pair<std::string, Requirement>>;  // in catalogue order
const Requirements& REQUIREMENTS();
const Requirement* find_requirement(const std::string& id);
// id -> (label, why, where_label)
const std::vector<std::pair<std::string, std::vector<std::string>>>& EN();
const std::vector<std::pair<std::string, ModuleNeeds>>& DECLARATIONS();
const ModuleNeeds* declaration(const std::string& module_id);
const std::vector<std::pair<std::string, std::string>>& PANEL_MODULES();
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>&
SCREEN_NEEDS();
const std::vector<std::string>& _NEGATIONS();

// Loads and checks the tables; std::logic_error naming the fault when the embedded data is broken.
void check_data();
// Reads `json` as data/readiness.json and checks it the same way.
void check_data(std::string_view json);

// ---- catalogue and texts ---------------------------------------------------------------------------------------

Requirement _key(const std::string& rid, const std::string& env, const std::string& cfg, const std::string& label,
                 const std::optional<std::string>& guide = std::string("apiKeys"), bool optional = false,
                 const std::optional<std::string>& why = std::nullopt);
Json localize(const Json& item, const std::optional<std::string>& lang);

// ---- declarations ----------------------------------------------------------------------------------------------

std::vector<ToolNeeds> _package_needs(const std::string& module);
bool declared(const std::string& module_id);
// The ids of the modules that carry a declaration, in the declarations' order.
const std::vector<std::string>& declared_modules();
// The id of every module of MODULES without a declaration, in catalog order; the tool catalog refuses to build
// while this is not empty.
std::vector<std::string> undeclared_modules();

// ---- probes and states -----------------------------------------------------------------------------------------

Json _field(const Json& obj, const std::string& dotted);
std::vector<std::string> _evidence_only(const std::string& name);
std::optional<bool> _probe(const sdk::ModuleContext& ctx, const Probe& p, const HttpGet* http);
std::string evaluate(const sdk::ModuleContext& ctx, const Requirement& req, const HttpGet* http);

// ---- needs -----------------------------------------------------------------------------------------------------

std::vector<std::string> tool_needs(const std::string& module_id, const std::optional<std::string>& path,
                                    const std::string& method = "POST", const Json& body = nullptr,
                                    bool any_args = false);
std::vector<std::string> intent_needs(const std::string& module_id, const std::string& prompt);
bool _only_negated(const std::string& word, const std::string& folded);

// ---- verdict, strips, guide ------------------------------------------------------------------------------------

using Blocks = std::vector<std::pair<std::string, std::vector<std::string>>>;  // id -> what it blocks, in order

std::vector<std::string> module_needs(const std::string& module_id);
Requirement _requirement(const std::string& rid);
Json _package_size(const std::string& rid);
Json check(const sdk::ModuleContext& ctx, const std::string& module_id,
           const std::optional<std::vector<std::string>>& need_ids, const HttpGet* http,
           const std::vector<std::string>& skip, const std::optional<std::string>& tool,
           const std::optional<std::string>& lang, const std::optional<Blocks>& blocks);
Blocks all_needs(const std::string& module_id);
std::optional<std::vector<std::string>> screen_needs(const std::string& panel, const std::optional<std::string>& screen);
Json check_screen(const sdk::ModuleContext& ctx, const std::string& panel, const HttpGet* http,
                  const std::optional<std::string>& lang, const std::optional<std::string>& screen);
Json all_requirements(const sdk::ModuleContext& ctx, const HttpGet* http, const std::optional<std::string>& lang);

// The in-process getter over a transport: a function that answers a GET of a path with (status, body text).
using Transport = std::function<std::pair<int, std::string>(const std::string& path)>;
HttpGet asgi_getter(Transport app);

sdk::Module module();

}  // namespace core::assistant::readiness
