// The publish card: going live is the user's own click. The card is asked of deploy_targets, shown as an
// `approval_required` event, and after the deploy the published address is photographed (`after`).
#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/outside.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// The four card fields that must be present; the same list picks what is kept in
// res["publish_card"].
constexpr const char* kCardFields[] = {"approval_id", "human_summary", "summary", "details"};

std::string folder_name(const fs::path& root) {
  // A path ending in a slash has an empty filename after normalising, so its parent is taken:
  // "/a/site/" gives "site".
  fs::path p = root.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace

// The site's display name is the <title> of index.html, cut at the first spaced separator. It
// falls back to the folder name when the file can't be read or the result is empty.
std::string _site_name(const fs::path& root) {
  const std::string folder = folder_name(root);
  auto bytes = qov::fs::read_file(root / "index.html");
  if (!bytes) return folder;
  // Invalid UTF-8 bytes are replaced rather than failing, so a badly encoded page still yields a
  // name.
  const std::string html = py::decode_utf8(*bytes, py::Errors::Replace);
  std::string title = folder;
  // Non-greedy with DOTALL: the first title wins, even when it spans lines.
  if (auto m = py::re::compile("<title>(.*?)</title>", py::re::IGNORECASE | py::re::DOTALL).search(html)) {
    title = m->group(1);
  }
  title = py::strip(title);
  // Only the part before the first separator with a space on each side is kept. "Rosa Bakery |
  // Home" gives "Rosa Bakery", while "Well-Being Studio" is not split, because its hyphen has no
  // spaces.
  const std::string name = py::re::compile("\\s[|\u00b7\u2014\u2013-]\\s").split(title, 1).front();
  return name.empty() ? folder : name;
}

std::string _host(const std::string& url) {
  std::string rest = url;
  // A leading scheme such as "https:" is stripped first, so the "//" test below sees the
  // authority.
  if (auto m = py::re::compile("[A-Za-z][A-Za-z0-9+.-]*:").match(rest)) rest = rest.substr(m->group(0).size());
  std::string netloc;
  if (rest.rfind("//", 0) == 0) {
    // The authority ends at the first "/", "?" or "#" after the "//".
    const size_t end = rest.find_first_of("/?#", 2);
    netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  }
  return netloc.empty() ? url : netloc;
}

// Asks deploy_targets for a publish card, checks it, announces it, marks the deploy and live steps
// pending and records the card in res. Nothing is deployed here.
Json ask_to_publish(const std::string& deploy, const fs::path& root, const fs::path& out, Json& res,
                    const Publish& publish, Steps& steps, const std::string& what) {
  // res is written to below, so a non-object is refused before the card is asked for.
  if (!res.is_object()) sdk::raise_argument_type("res", "dict", res);
  const sdk::Function& propose = sdk::import_function("core.assistant.deploy_targets", "propose_publish");
  // The callback the approval keeps: this module's `after`, bound to the delivery folder.
  const Json after_call{{"module", "core.assistant.deliver"}, {"function", "after"}, {"keywords", {{"out", out.string()}}}};
  sdk::Args a;
  a.positional = Json::array({deploy, root.string(), _site_name(root)});
  a.keywords = Json{{"what", what}, {"after", after_call}};
  const Json card = propose(a);
  // A card without its four fields is refused before anything is shown or recorded.
  if (!card.is_object()) throw py::TypeError("propose_publish gave no card");
  for (const char* key : kCardFields) {
    if (!card.contains(key)) throw py::KeyError(std::string("'") + key + "'");
  }
  if (publish) {
    Json event{{"type", "approval_required"}};
    // The event carries every field of the card, not only the four checked ones.
    for (auto it = card.begin(); it != card.end(); ++it) event[it.key()] = it.value();
    publish(event);
  }
  steps.set("deploy", "pending", std::string("waiting for your OK to publish"));
  steps.set("live", "pending", std::string("after it is published"));
  // Only the four fields go into res, so any extra card fields stay out of the result.
  Json kept = Json::object();
  for (const char* key : kCardFields) kept[key] = card[key];
  res["deploy_target"] = deploy;
  res["deploy_pending"] = true;
  res["deploy_approval_id"] = card["approval_id"];
  res["publish_card"] = kept;
  return card;
}

Json after(const Json& dep, const fs::path& out) {
  // dep is the deploy result handed back through the `after` callback. Its url must be a string,
  // or the call fails before any capture.
  if (!dep.is_object() || !dep.contains("url")) throw py::KeyError("'url'");
  const Json& url = dep["url"];
  if (!url.is_string()) sdk::raise_argument_type("url", "str", url);
  return Json{{"files", _shoot_live(url.get<std::string>(), out)}};
}

}  // namespace core::assistant::deliver
