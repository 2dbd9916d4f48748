// The painted region: every room painted over its sketch by a pool of three workers, the paintings adopted at the
// rim, and the region record written beside the plates and the sketches.
#include <typeinfo>

#include "core/gamedev/action_rpg_pack/paint.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "lib/image.h"
#include "lib/png.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

namespace {

namespace fs = std::filesystem;
namespace rl = core::gamedev::room_layout;

constexpr int kWorkers = 3;  // rooms painted at once

// What one painted room gives the report and the region record.
struct Outcome {
  Json adopted;
  double usd = 0;
  std::size_t adopted_cells = 0;
  Json fit;
};

const Json& key_of(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// The painting with its alpha dropped, as an RGB PNG file.
void write_plate(const fs::path& path, std::string_view png) {
  const qov::image::Rgba img = qov::image::decode_png(png);
  qov::png::Image rgb = qov::png::Image::blank(img.width, img.height);
  for (std::size_t i = 0, n = static_cast<std::size_t>(img.width) * img.height; i < n; ++i) {
    for (int k = 0; k < 3; ++k) rgb.rgb[i * 3 + k] = img.px[i * 4 + k];
  }
  qov::png::write(path, rgb);
}

std::string rows_text(const Json& sketch) {
  std::string out;
  bool first = true;
  for (const Json& row : sketch.at("rows")) {
    if (!first) out += "\n";
    out += row.get<std::string>();
    first = false;
  }
  return out;
}

// The region's rooms, checked before anything is paid: a record of rooms each holding its rows, named by plain
// file names, with a setting for every room.
void check_rooms(const Json& rooms, const Json& settings) {
  if (!rooms.is_object()) throw py::TypeError("the region's rooms must be a dict, not " + sdk::py_type_name(rooms));
  if (!settings.is_array()) throw py::TypeError("room_settings must be a list, not " + sdk::py_type_name(settings));
  for (const auto& [name, sketch] : rooms.items()) {
    paint::file_name(name, "a room name");
    if (!sketch.is_object() || !sketch.contains("rows") || !sketch["rows"].is_array()) {
      throw py::ValueError("room " + py::repr_str(name) + " holds no rows");
    }
    for (const Json& row : sketch["rows"]) {
      if (!row.is_string()) throw py::ValueError("room " + py::repr_str(name) + " has a row that is not a text");
    }
  }
  for (const Json& s : settings) {
    if (!s.is_string()) throw py::TypeError("a room setting must be a str, not " + sdk::py_type_name(s));
  }
  if (settings.size() < rooms.size()) {
    throw py::ValueError("the plan has " + std::to_string(settings.size()) + " room settings for " +
                         std::to_string(rooms.size()) + " rooms");
  }
}

// A room's title from its setting: what comes before " — " and before ";", trimmed, its first letter upper-cased.
std::string title_of(const std::string& setting) {
  std::string t = setting.substr(0, setting.find(" \u2014 "));
  t = py::strip(t.substr(0, t.find(';')));
  if (t.empty()) return "";
  const std::u32string u = py::to_u32(t);
  return py::upper(py::from_u32(u.substr(0, 1))) + py::from_u32(u.substr(1));
}

}  // namespace

Json make_region(const sdk::ModuleContext& ctx, const fs::path& dest, const Json& p, bool go_ahead,
                 const std::string& name, const Json& given) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  if (!given.is_null() && !given.is_array()) sdk::raise_argument_type("given", "tuple", given);
  if (!go_ahead) throw py::PermissionError("painting rooms is paid \u2014 needs an explicit go-ahead");
  paint::file_name(name, "the region's name");

  const Json& settings = key_of(p, "room_settings");
  const std::string style = py::str(key_of(p, "style"));
  const Json region = sdk::py_truth(given)
                          ? given
                          : rl::generate_region(sdk::truncated_int_argument(key_of(p, "rooms"), "rooms"),
                                                sdk::truncated_int_argument(key_of(p, "seed"), "seed"));
  if (!region.is_array() || region.size() != 3) {
    throw py::ValueError("a region is (rooms, links, start): three values, not " + std::to_string(region.size()));
  }
  const Json& rooms = region[0];
  const Json& links = region[1];
  if (!region[2].is_string()) throw py::TypeError("the start room must be a str, not " + sdk::py_type_name(region[2]));
  const std::string start = region[2];
  check_rooms(rooms, settings);

  const fs::path dir = dest / "room";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw py::OSError(ec.message() + ": " + dir.string());

  std::vector<std::string> names;
  for (const auto& [n, sketch] : rooms.items()) names.push_back(n);
  std::vector<Outcome> outcomes(names.size());
  std::vector<double> paid(names.size(), -1.0);  // each room's cost once its painting was paid; one writer a room
  auto paint_room = [&](std::size_t i, std::stop_token) {
    const std::string& n = names[i];
    const Json& sketch = rooms[n];
    auto [png, usd] = rl::paint(ctx, sketch, Json{{"setting", settings[i]}}, style, true);
    paid[i] = usd;
    auto [adopted, cells] = rl::adopt_painting(sketch, png);
    write_plate(dir / (n + ".png"), png);
    paint::write(dir / (n + ".sketch.txt"), rows_text(sketch));
    Json fit = rl::fit(adopted, png);
    outcomes[i] = Outcome{std::move(adopted), usd, cells.size(), std::move(fit)};
  };
  try {
    paint::run_pool(names.size(), kWorkers, paint_room);
  } catch (const py::RuntimeError& e) {
    // A room the service refused after others were painted: the failure carries what those cost.
    CostLog cost;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (paid[i] >= 0) cost.add(names[i], paid[i]);
    }
    if (typeid(e) != typeid(py::RuntimeError) || cost.steps.empty()) throw;
    throw PaidStepFailed(e.what(), cost.to_json());
  }

  Json adopted_rooms = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) adopted_rooms[names[i]] = outcomes[i].adopted;
  Json record = rl::region_json(adopted_rooms, links, start);
  for (std::size_t i = 0; i < names.size(); ++i) {
    record["rooms"][names[i]]["title"] = title_of(settings[i].get<std::string>());
  }
  paint::write(dir / (name + ".json"), py::json::dumps(record));

  Json per_room = Json::array();
  double total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    per_room.push_back({{"room", names[i]},
                        {"usd", outcomes[i].usd},
                        {"adopted", outcomes[i].adopted_cells},
                        {"fit", outcomes[i].fit}});
    total += outcomes[i].usd;
  }
  return {{"rooms", per_room},
          {"check", rl::check_region(adopted_rooms, links, start)},
          {"usd", names.empty() ? Json(0) : Json(py::round(total, 3))}};
}

}  // namespace core::gamedev::action_rpg_pack
