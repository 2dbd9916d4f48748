/*
 * Provides the brief text and row reading for site databases other than Supabase. LABELS maps
 * provider ids to display names, and label_of turns an unknown id into KeyError for every public
 * function here. spec_line and web_page_line have one text for pocketbase and one for any other
 * listed id. data hands Supabase sites to core.assistant.site_database.
 */
#include "core/assistant/backend_providers/backend_providers.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::assistant::backend_providers {

using qov::Json;

namespace {

// Throws KeyError for an id missing from LABELS, so an unknown provider never reaches the text
// branches.
const std::string& label_of(const std::string& provider) {
  auto it = LABELS().find(provider);
  if (it == LABELS().end()) throw py::KeyError(py::repr_str(provider));
  return it->get_ref<const std::string&>();
}

}  // namespace

const Json& LABELS() {
  static const Json l = {{"pocketbase", "PocketBase"}, {"firebase", "Firebase"}};
  return l;
}

std::string spec_line(const std::string& provider) {
  const std::string& name = label_of(provider);
  // Any listed provider other than pocketbase gets the Firestore text; LABELS lists only
  // pocketbase and firebase.
  if (provider == "pocketbase") {
    return "\n  - " + name +
           ": the backend tool makes a collection of each table in qov-tables.json, with the create rule open to "
           "visitors and the list, view, update and delete rules closed.";
  }
  return "\n  - " + name +
         ": the backend tool makes a Firestore collection of each table in qov-tables.json and security rules that let "
         "visitors only create documents.";
}

std::string web_page_line(const std::string& provider) {
  const std::string& name = label_of(provider);
  if (provider == "pocketbase") {
    return "- Pages: each form posts to " + name +
           "'s REST API (POST <url>/api/collections/<table>/records) with fetch, the address taken from "
           "window.QOV_BACKEND in the qov-backend.js that the backend tool writes; no SDK, no admin credentials in "
           "the page.";
  }
  return "- Pages: each form adds a document with the " + name +
         " web SDK from its CDN (addDoc), the app settings taken from window.QOV_BACKEND in the qov-backend.js that "
         "the backend tool writes; no service-account key in the page.";
}

Json data(const std::string& site, int64_t limit, const std::optional<std::string>& provider,
          const std::optional<std::string>& root) {
  (void)root;
  // A null, empty or "supabase" provider is read from the site database; for an unknown id,
  // label_of throws KeyError before the NotImplementedError is built.
  if (provider && !provider->empty() && *provider != "supabase")
    throw py::NotImplementedError("the rows of a " + label_of(*provider) + " site are not read by Qov");
  // The reader is looked up through the sdk at each call; root is not passed on, and the site is
  // found by its name alone.
  const sdk::Function& read = sdk::import_function("core.assistant.site_database", "data");
  return read(sdk::Args::from_json(Json::array({site, limit})));
}

}  // namespace core::assistant::backend_providers
