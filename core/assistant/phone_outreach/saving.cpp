// Saving, syncing and deleting agents. The lock is held around one read-modify-write of agents.json and never
// around a request to the voice service; every writer changes only its own fields of the record as re-read under
// the lock, so what another caller wrote meanwhile stays.
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// A missing, null or whitespace-only value raises ValueError with a sentence for the user. A value
// that is present but not text, such as 0, raises TypeError instead.
void require_text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null() || (it->is_string() && py::strip(it->get<std::string>()).empty())) {
    throw py::ValueError(std::string("The agent needs a ") + key + ".");
  }
  if (!it->is_string()) throw py::TypeError(std::string("the agent's ") + key + " must be a text");
}

// A record with no "id" raises KeyError instead of being skipped. A record whose id is not text
// never matches.
bool id_is(const Json& a, const std::string& aid) {
  auto it = a.find("id");
  if (it == a.end()) throw py::KeyError("'id'");
  return it->is_string() && it->get<std::string>() == aid;
}

}  // namespace

namespace internal {

// Five random bytes become ten lowercase hex characters, high nibble first. For example, byte 0xA7
// gives "a7".
std::string new_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char b : qov::fs::random_bytes(5)) {
    out += kHex[static_cast<unsigned char>(b) >> 4];
    out += kHex[static_cast<unsigned char>(b) & 0xF];
  }
  return out;
}

// Under the lock, the list is re-read, `change` is applied to the first record with this id, and
// the whole list is written back. A copy of that record is returned. With no match, nothing is
// written and null is returned.
Json update_agent(const sdk::ModuleContext& ctx, const std::string& aid, const std::function<void(Json&)>& change) {
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = agents(ctx);
  for (Json& a : list) {
    if (!a.is_object()) throw py::TypeError("a stored agent is not a dict");
    if (!id_is(a, aid)) continue;
    change(a);
    Json out = a;
    _write(ctx, "agents.json", list);
    return out;
  }
  return nullptr;
}

// Only letters, digits, '_' and '-' pass, so the id can be put into a URL path as it is. The
// returned reference points into `id` and lives only as long as it does.
const std::string& path_id(const Json& id) {
  static const py::re::Pattern safe = py::re::compile("[A-Za-z0-9_-]+");
  if (!id.is_string() || !safe.fullmatch(id.get<std::string>())) {
    throw py::ValueError("the voice service's agent id " + py::str(id) + " is not one this system sends");
  }
  return id.get_ref<const std::string&>();
}

}  // namespace internal

// Validation runs before the lock is taken. An id that matches no stored record leads to a new
// record with a freshly made id.
Json save_agent(const sdk::ModuleContext& ctx, const Json& data, bool sync) {
  if (!data.is_object()) sdk::raise_argument_type("data", "dict", data);
  require_text(data, "persona");
  require_text(data, "company");
  std::string aid;
  {
    std::lock_guard<StoreLock> hold(_LOCK());
    Json list = agents(ctx);
    const Json given = data.value("id", Json(nullptr));
    Json* rec = nullptr;
    if (given.is_string()) {
      for (Json& a : list) {
        if (a.is_object() && id_is(a, given.get<std::string>())) {
          rec = &a;
          break;
        }
      }
    }
    if (rec == nullptr) {
      Json fresh = Json::object();
      fresh["id"] = internal::new_id();
      fresh["created"] = now(ctx);
      fresh["cold_stopped"] = nullptr;
      list.push_back(std::move(fresh));
      rec = &list.back();
    }
    // Only keys listed in AGENT_FIELDS are copied, and only those present in `data`. Fields the
    // record already has but `data` does not mention are kept.
    for (const std::string& key : AGENT_FIELDS()) {
      if (auto it = data.find(key); it != data.end()) (*rec)[key] = *it;
    }
    // The name falls back to the company only when the record has no "name" key at all.
    if (!rec->contains("name")) (*rec)["name"] = (*rec)["company"];
    if (!sdk::py_truth(rec->value("facts", Json(nullptr)))) (*rec)["facts"] = "";
    (*rec)["updated"] = now(ctx);
    aid = (*rec)["id"].get<std::string>();
    _write(ctx, "agents.json", list);
  }
  // Syncing runs after the lock is released. If it throws, the saved record already stands.
  if (sync) sync_agent(ctx, aid);
  return get_agent(ctx, aid);
}

// A linked agent is updated with PATCH, while an unlinked one is created and its new id stored.
// `created` stays empty on PATCH, so the stored link is not rewritten.
Json sync_agent(const sdk::ModuleContext& ctx, const std::string& aid) {
  Json a = get_agent(ctx, aid);
  if (a.is_null()) throw py::KeyError(py::repr_str(aid));
  const Json body = agent_body(a);
  const Json el_id = a.value("el_agent_id", Json(nullptr));
  std::optional<Json> created;
  if (sdk::py_truth(el_id)) {
    _el(ctx, "PATCH", "/v1/convai/agents/" + internal::path_id(el_id), body, 60);
  } else {
    const Json answer = _el(ctx, "POST", "/v1/convai/agents/create", body, 60);
    if (!answer.is_object() || !answer.contains("agent_id")) {
      throw py::KeyError("'agent_id'");
    }
    created = answer["agent_id"];
  }
  const std::string synced = now(ctx);
  auto stamp = [&](Json& rec) {
    if (created) rec["el_agent_id"] = *created;
    rec["synced"] = synced;
  };
  Json written = internal::update_agent(ctx, aid, stamp);
  if (written.is_null()) {
    // Deleted while the request was under way: it stays deleted.
    stamp(a);
    return a;
  }
  return written;
}

// Unlike `update_agent`, this replaces the whole stored record with `a`. With no matching id, the
// list is written back unchanged.
void _put_agent(const sdk::ModuleContext& ctx, const Json& a) {
  if (!a.is_object()) sdk::raise_argument_type("a", "dict", a);
  const Json& id = a.contains("id") ? a["id"] : throw py::KeyError("'id'");
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = agents(ctx);
  for (Json& stored : list) {
    if (stored.is_object() && stored.value("id", Json(nullptr)) == id) {
      stored = a;
      break;
    }
  }
  _write(ctx, "agents.json", list);
}

// A malformed remote id or a RuntimeError from the service is only logged. The local record is
// removed either way.
bool delete_agent(const sdk::ModuleContext& ctx, const std::string& aid) {
  const Json a = get_agent(ctx, aid);
  if (a.is_null()) return false;
  const Json el_id = a.value("el_agent_id", Json(nullptr));
  if (sdk::py_truth(el_id)) {
    std::string path;
    try {
      path = "/v1/convai/agents/" + internal::path_id(el_id);
    } catch (const py::ValueError& e) {
      logger().warning(std::string("delete agent on ElevenLabs: ") + e.what());
    }
    try {
      if (!path.empty()) _el(ctx, "DELETE", path, nullptr, 60);
    } catch (const py::RuntimeError& e) {
      logger().warning(std::string("delete agent on ElevenLabs: ") + e.what());
    }
  }
  // The lock covers only the local removal, never the request to the voice service above.
  std::lock_guard<StoreLock> hold(_LOCK());
  Json kept = Json::array();
  for (Json& stored : agents(ctx)) {
    if (stored.is_object() && id_is(stored, aid)) continue;
    kept.push_back(std::move(stored));
  }
  _write(ctx, "agents.json", kept);
  return true;
}

// Clearing `cold_stopped` undoes the stop that `sync_results` stamps after a failed disclosure. An
// unknown id raises KeyError.
Json resume_cold(const sdk::ModuleContext& ctx, const std::string& aid) {
  Json written = internal::update_agent(ctx, aid, [](Json& rec) { rec["cold_stopped"] = nullptr; });
  if (written.is_null()) throw py::KeyError(py::repr_str(aid));
  return written;
}

}  // namespace core::assistant::phone_outreach
