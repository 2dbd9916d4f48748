/*
 * Carries out a publish that deploy_targets holds pending, once the user decides. decide fetches
 * the entry by id, builds the target's command with deploy_command, runs it with only that
 * target's credentials added to the environment, and pulls the site address out of its output with
 * published_address. After a deploy it may call a follow-up function the entry names and pass back
 * that function's "files".
 */
#include "core/assistant/outward/outward.h"

#include <cstdlib>

#include "core/assistant/deploy_targets/deploy_targets.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::outward {

using qov::Json;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeployTimeout = 900s;

// The last n characters as py::len counts them; e.g. n = 1500 on 2000 characters slices from 500,
// and shorter text is kept whole.
std::string ending(const std::string& text, size_t n) {
  const size_t len = py::len(text);
  return len <= n ? text : py::slice(text, static_cast<int64_t>(len - n));
}

}  // namespace

std::vector<std::string> deploy_command(const std::string& deploy, const std::string& root, const std::string& name) {
  // Any other target name raises ValueError.
  if (deploy == "netlify") return {"netlify", "deploy", "--prod", "--dir", root, "--site", name};
  if (deploy == "vercel") return {"vercel", "deploy", root, "--prod", "--yes", "--name", name};
  if (deploy == "cloudflare") return {"wrangler", "pages", "deploy", root, "--project-name", name};
  throw py::ValueError("no deploy program for the target " + deploy);
}

std::string published_address(const std::string& output) {
  std::string last;
  // The last URL-like match wins; output with no match gives an empty string, and trailing '.',
  // ',' or ';' are trimmed off.
  for (const auto& m : py::re::compile(R"(https?://[^\s"'<>()\[\]]+)").finditer(output)) last = m.group(0);
  return py::rstrip(last, ".,;");
}

Json decide(const std::string& approval_id, bool allow) {
  auto p = core::assistant::deploy_targets::_take_publish(approval_id);
  // An unknown id raises KeyError; a denial returns before any program runs.
  if (!p) throw py::KeyError("no publish waits under the id " + approval_id);
  if (!allow) return Json{{"status", "denied"}};
  qov::proc::Options o;
  o.argv = deploy_command(p->deploy, p->root, p->name);
  o.cwd = p->root;
  o.scrub_secrets = true;
  // Only the credentials this target needs reach its program.
  const Json& targets = core::assistant::deploy_targets::TARGETS();
  // Position 3 of the target's TARGETS entry lists environment variable names; unset ones are
  // skipped.
  for (const Json& key : targets[p->deploy][3]) {
    if (const char* v = std::getenv(key.get<std::string>().c_str())) o.env.push_back(key.get<std::string>() + "=" + v);
  }
  o.timeout = kDeployTimeout;
  auto outcome = qov::proc::run(o);
  // The program could not be run at all: the error message becomes the detail.
  if (!outcome) return Json{{"status", "failed"}, {"detail", outcome.error().message()}};
  const std::string output = outcome->out + outcome->err;
  // A timeout or non-zero exit reports the last 1500 characters of stdout followed by stderr,
  // prefixed by a note when it timed out.
  if (outcome->timed_out || outcome->exit_code != 0) {
    return Json{{"status", "failed"},
                {"detail", (outcome->timed_out ? o.argv[0] + " did not finish in time\n" : std::string()) +
                               ending(output, 1500)}};
  }
  const std::string url = published_address(output);
  // A zero exit that prints no address still counts as failed.
  if (url.empty()) return Json{{"status", "failed"}, {"detail", o.argv[0] + " printed no published address"}};
  Json done{{"status", "deployed"}, {"url", url}, {"files", Json::array()}};
  if (p->after.is_object()) {
    const sdk::Function& after = sdk::import_function(p->after["module"].get<std::string>(),
                                                      p->after["function"].get<std::string>());
    sdk::Args a;
    // The follow-up gets the entry's keywords plus dep = {"url": url}, which overrides any dep
    // already there; "files" is copied only when its result is an object that has it.
    a.keywords = p->after.value("keywords", Json::object());
    a.keywords["dep"] = Json{{"url", url}};
    const Json shot = after(a);
    if (shot.is_object() && shot.contains("files")) done["files"] = shot["files"];
  }
  return done;
}

}  // namespace core::assistant::outward
