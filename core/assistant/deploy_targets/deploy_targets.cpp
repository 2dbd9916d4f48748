/*
 * Keeps a fixed table of publish targets and a process-wide map of publishes that wait for
 * approval. propose_publish checks the target and an optional after record, stores a
 * PendingPublish under a fresh random id and returns the approval card built from the target's
 * table entry. _take_publish later removes and returns that entry by its id, so each id can be
 * taken at most once. One mutex guards the map for both calls.
 */
#include "core/assistant/deploy_targets/deploy_targets.h"

#include <map>
#include <mutex>
#include <random>

#include "lib/py/errors.h"

namespace core::assistant::deploy_targets {

using qov::Json;

const Json& TARGETS() {
  // Each entry holds the label, a description, the tool name and the environment variable names it
  // needs; the card reads them as positions 0, 2 and 3.
  static const Json t = {
      {"none", Json::array({"Keep it on this computer", "nothing goes online; you can publish later", "",
                            Json::array()})},
      {"netlify", Json::array({"Netlify", "free hosting for sites, with your own address", "netlify",
                               Json::array({"NETLIFY_AUTH_TOKEN"})})},
      {"vercel", Json::array({"Vercel", "free hosting, made for Next.js sites", "vercel",
                              Json::array({"VERCEL_TOKEN"})})},
      {"cloudflare", Json::array({"Cloudflare Pages", "free hosting on a fast worldwide network", "wrangler",
                                  Json::array({"CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID"})})},
  };
  return t;
}

namespace {

std::mutex waiting_mu;
std::map<std::string, PendingPublish>& waiting() {
  static std::map<std::string, PendingPublish> m;
  return m;
}

// "pub-" followed by 12 hex digits from the generator's low 48 bits, least significant digit
// first.
std::string fresh_publish_id() {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string id = "pub-";
  uint64_t v = gen();
  for (int i = 0; i < 12; ++i, v >>= 4) id += hex[v & 15];
  return id;
}

}  // namespace

Json propose_publish(const std::string& deploy, const std::string& root, const std::string& name,
                     const std::string& what, const Json& after) {
  const Json& targets = TARGETS();
  // "none" is in the table but cannot be proposed.
  if (deploy == "none" || !targets.contains(deploy)) throw py::ValueError("no deploy target called " + deploy);
  // after must be null or an object whose module and function are both strings.
  if (!after.is_null() && !(after.is_object() && after.value("module", Json()).is_string() &&
                            after.value("function", Json()).is_string())) {
    throw py::TypeError("after must name a registered function: {\"module\": ..., \"function\": ...}");
  }
  const Json& t = targets[deploy];
  const std::string label = t[0].get<std::string>();
  PendingPublish p{"", deploy, root, name, what, after};
  {
    std::lock_guard lock(waiting_mu);
    // A fresh id is drawn again while one already waits under it.
    do {
      p.approval_id = fresh_publish_id();
    } while (waiting().count(p.approval_id) > 0);
    waiting()[p.approval_id] = p;
  }
  return Json{{"approval_id", p.approval_id},
              {"kind", "publish"},
              {"target", deploy},
              {"human_summary", "Publish the " + what + " " + name + " to " + label +
                                    "? Once published, anyone with its address can open it."},
              {"summary", "publish " + what + " \"" + name + "\" to " + deploy},
              {"details", Json{{"target", deploy},
                               {"label", label},
                               {"folder", root},
                               {"name", name},
                               {"what", what},
                               {"tool", t[2]},
                               {"needs", t[3]}}}};
}

// An unknown or already taken id gives nullopt.
std::optional<PendingPublish> _take_publish(const std::string& approval_id) {
  std::lock_guard lock(waiting_mu);
  auto it = waiting().find(approval_id);
  if (it == waiting().end()) return std::nullopt;
  PendingPublish p = std::move(it->second);
  waiting().erase(it);
  return p;
}

}  // namespace core::assistant::deploy_targets
