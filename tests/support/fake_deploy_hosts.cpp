/*
 * Serves fake Resend, SendGrid and Vercel endpoints through a ScriptedServer. Each handler checks
 * the bearer key, validates the parsed JSON body and appends accepted bodies to a State that the
 * fake object and its handler lambdas share through a shared_ptr. Handlers and accessors both lock
 * the State's mutex, so tests can read mails, deployments and domains while requests are still
 * arriving. Vercel ids come from positions in the deployments list: the n-th deployment created is
 * dpl_n, and listing rebuilds the same ids from the stored bodies instead of storing them.
 */
#include "tests/support/fake_deploy_hosts.h"

#include <algorithm>

namespace qov::testing {

namespace {

// Looks up the lowercase header name. A missing header, or any difference from "Bearer " followed
// by the key (including another case of "Bearer"), fails the check.
bool bearer_is(const Recorded& r, const std::string& key) {
  auto it = r.headers.find("authorization");
  return it != r.headers.end() && it->second == "Bearer " + key;
}

// An unparsable body becomes JSON null, so callers reject it with their is_object() checks instead
// of letting a parse error escape the handler.
qov::Json body_of(const Recorded& r) {
  try {
    return qov::Json::parse(r.body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Returns the raw, undecoded value of the first name=value pair in an &-separated query, or empty
// when there is none. For "app=shop&x=1" and "app" it yields "shop"; a bare "app" with no "=" does
// not match.
std::string query_value(const std::string& query, const std::string& name) {
  size_t at = 0;
  // The <= lets an empty pair after a trailing '&' be examined; the break on npos ends the walk.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

Reply vercel_error(int status, const std::string& code, const std::string& message) {
  return json_reply({{"error", {{"code", code}, {"message", message}}}}, status);
}

}  // namespace

// Registers only the route for the chosen kind. The handler captures a copy of the State pointer
// and the key by value.
FakeMailApi::FakeMailApi(Kind kind, std::string key) {
  auto state = state_;
  if (kind == Kind::Resend) {
    server_.on("POST", "/emails", [state, key](const Recorded& r) {
      if (!bearer_is(r, key)) {
        return json_reply({{"statusCode", 401}, {"message", "API key is invalid"}, {"name", "validation_error"}}, 401);
      }
      qov::Json b = body_of(r);
      if (!b.is_object() || !b.contains("from") || !b.contains("to") || !b.contains("subject")) {
        return json_reply({{"statusCode", 422}, {"message", "Missing required field"}, {"name", "missing_required_field"}},
                          422);
      }
      std::lock_guard lock(state->mu);
      state->mails.push_back(b);
      // The id suffix is the new length of mails, so the first accepted mail's id ends in 1 and
      // the tenth's in 10.
      return json_reply({{"id", "49a3999c-0ce1-4ea6-ab68-afcd6dc2e79" + std::to_string(state->mails.size())}});
    });
  } else {
    server_.on("POST", "/v3/mail/send", [state, key](const Recorded& r) {
      if (!bearer_is(r, key)) {
        return json_reply(
            {{"errors",
              {{{"message", "The provided authorization grant is invalid, expired, or revoked"}, {"field", nullptr}}}}},
            401);
      }
      qov::Json b = body_of(r);
      // A rejected body leaves mails unchanged; an accepted one is answered with 202, an empty
      // body and no headers.
      if (!b.is_object() || !b.contains("personalizations") || !b.contains("from")) {
        return json_reply({{"errors", {{{"message", "The from object must be provided."}, {"field", "from"}}}}}, 400);
      }
      std::lock_guard lock(state->mu);
      state->mails.push_back(b);
      return Reply{202, "", {}};
    });
  }
}

std::vector<qov::Json> FakeMailApi::mails() const {
  std::lock_guard lock(state_->mu);
  return state_->mails;
}

FakeVercel::FakeVercel(std::string token) {
  auto state = state_;
  server_.on("POST", "/v13/deployments", [state, token](const Recorded& r) {
    if (!bearer_is(r, token)) return vercel_error(403, "forbidden", "Not authorized");
    qov::Json b = body_of(r);
    // The contains() checks come before b["files"], so the lookup never adds a missing key.
    if (!b.is_object() || !b.contains("name") || !b.contains("files") || !b["files"].is_array()) {
      return vercel_error(400, "bad_request", "Invalid request: missing required property `files`.");
    }
    std::lock_guard lock(state->mu);
    state->deployments.push_back(b);
    // n is the 1-based position of this deployment. The second one posted gets id dpl_2 and url
    // <name>-2abc.vercel.app.
    const std::string n = std::to_string(state->deployments.size());
    const std::string name = b["name"].get<std::string>();
    return json_reply({{"id", "dpl_" + n},
                       {"name", name},
                       {"url", name + "-" + n + "abc.vercel.app"},
                       {"readyState", "QUEUED"},
                       {"inspectorUrl", "https://vercel.com/team/" + name + "/dpl_" + n}});
  });
  server_.on("GET", "/v6/deployments", [state, token](const Recorded& r) {
    if (!bearer_is(r, token)) return vercel_error(403, "forbidden", "Not authorized");
    // With no app parameter the value is empty, which matches only deployments named "".
    const std::string app = query_value(r.query, "app");
    qov::Json list = qov::Json::array();
    std::lock_guard lock(state->mu);
    // Walks newest first, and index i rebuilds id dpl_<i+1>, the same id the POST returned. Only
    // the latest deployment overall is BUILDING, so if the newest belongs to another app, every
    // listed one shows READY.
    for (size_t i = state->deployments.size(); i-- > 0;) {
      const qov::Json& d = state->deployments[i];
      if (d["name"] != app) continue;
      const std::string n = std::to_string(i + 1);
      list.push_back({{"uid", "dpl_" + n},
                      {"name", app},
                      {"url", app + "-" + n + "abc.vercel.app"},
                      {"created", 1765900000000 + static_cast<int64_t>(i)},
                      {"state", i + 1 == state->deployments.size() ? "BUILDING" : "READY"}});
    }
    // next is always null: the whole list goes out in one page.
    return json_reply({{"deployments", list}, {"pagination", {{"count", list.size()}, {"next", nullptr}}}});
  });
  // Handles the project-domain calls registered under the patterns "*" and "/v*".
  server_.on("*", "/v*", [state, token](const Recorded& r) {
    if (!bearer_is(r, token)) return vercel_error(403, "forbidden", "Not authorized");
    // /v10/projects/<project>/domains and /v9/projects/<project>/domains/<domain>
    std::vector<std::string> parts;
    // Splits the path after its leading slash: "/v9/projects/p/domains/a.com" gives v9, projects,
    // p, domains, a.com. A trailing slash adds an empty last part, which changes the count.
    for (size_t at = 1; at <= r.path.size();) {
      size_t slash = r.path.find('/', at);
      parts.push_back(r.path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    std::lock_guard lock(state->mu);
    // A domain already held by any project gets 409. Otherwise it is stored under parts[2]; a body
    // that is not an object, or has no name, stores the empty domain.
    if (r.method == "POST" && parts.size() == 4 && parts[0] == "v10" && parts[1] == "projects" && parts[3] == "domains") {
      qov::Json b = body_of(r);
      const std::string domain = b.is_object() ? b.value("name", std::string()) : std::string();
      for (const auto& [p, d] : state->domains) {
        if (d == domain) return vercel_error(409, "domain_already_in_use", "The domain is already in use.");
      }
      state->domains.emplace_back(parts[2], domain);
      return json_reply({{"name", domain},
                         {"apexName", domain},
                         {"projectId", "prj_" + parts[2]},
                         {"verified", false},
                         {"verification",
                          {{{"type", "TXT"},
                            {"domain", "_vercel." + domain},
                            {"value", "vc-domain-verify=" + domain + ",abc123"},
                            {"reason", "pending_domain_verification"}}}}});
    }
    if (r.method == "DELETE" && parts.size() == 5 && parts[0] == "v9" && parts[1] == "projects" && parts[3] == "domains") {
      // Removal needs the exact project and domain pair. The same domain under another project
      // gives 404.
      auto it = std::find(state->domains.begin(), state->domains.end(), std::make_pair(parts[2], parts[4]));
      if (it == state->domains.end()) return vercel_error(404, "not_found", "The domain was not found.");
      state->domains.erase(it);
      return json_reply(qov::Json::object());
    }
    // Any other method or path shape reaching this route answers 404.
    return vercel_error(404, "not_found", "The requested path was not found.");
  });
}

std::vector<qov::Json> FakeVercel::deployments() const {
  std::lock_guard lock(state_->mu);
  return state_->deployments;
}

// Filters the shared pairs by project and keeps insertion order. An unknown project gives an empty
// list.
std::vector<std::string> FakeVercel::domains(const std::string& project) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& [p, d] : state_->domains) {
    if (p == project) out.push_back(d);
  }
  return out;
}

}  // namespace qov::testing
