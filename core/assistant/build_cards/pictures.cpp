// The options that depend on pictures being drawn for the product: an option drawn on this computer is Qov's pick
// only when the local picture maker is installed, since without it every picture of the build would fail.
#include <exception>
#include <filesystem>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/py/errors.h"
#include "sdk/registry.h"

namespace core::assistant::build_cards {

using qov::Json;

namespace {

const char* kNotYet = "free, once Qov has downloaded its picture maker (about 9 GB, in Get ready)";

}  // namespace

bool _local_pictures() {
  try {
    const Json venv = detail::call_other("core.components", "MFLUX_VENV");
    if (!venv.is_string()) return true;
    return std::filesystem::exists(std::filesystem::path(venv.get<std::string>()) / "bin" / "mflux-generate");
  } catch (const std::exception&) {
    return true;  // a check that fails counts as installed
  }
}

Json _image_options() {
  const bool ready = _local_pictures();
  Json out = Json::array();
  for (const auto& [id, row] : table("IMAGES").items()) {
    const bool waiting = id == "local" && !ready;
    out.push_back(_opt(id, row.at("label").get<std::string>(), waiting ? kNotYet : row.at("why").get<std::string>(),
                       waiting ? std::string(PARTIAL) : row.at("badge").get<std::string>(),
                       ready ? id == "local" : id == "none"));
  }
  return out;
}

Json _art_options(const std::string& default_) {
  const bool ready = _local_pictures();
  Json out = Json::array();
  for (const auto& [id, row] : table("GAME_ART").items()) {
    const bool waiting = !ready && id != "vector";
    out.push_back(_opt(id, row.at("label").get<std::string>(), waiting ? kNotYet : row.at("why").get<std::string>(),
                       waiting ? std::string(PARTIAL) : row.at("badge").get<std::string>(),
                       ready ? id == default_ : id == "vector"));
  }
  return out;
}

Json _anim_group() {
  Json options = detail::options_of(table("GAME_ANIM"), [](const std::string& id) { return id == "prototype"; }, true,
                                    true);
  return detail::group("motion", "Character animation", "single", options,
                "Real frames need Pixel art and a PixelLab key (Settings, API Keys).");
}

std::optional<std::string> _image_tool() {
  const Json text = detail::call_other("core.assistant.agent_tools", "command", Json::array({"qov_image"}));
  if (text.is_null()) return std::nullopt;
  if (!text.is_string()) throw py::TypeError("the command of qov_image is not a text");
  return text.get<std::string>();
}

}  // namespace core::assistant::build_cards
