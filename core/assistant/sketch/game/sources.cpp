// Rooms opened from a game: the game room a room came from, the boxes marked on it and the tile each cell shows.
#include <algorithm>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"

namespace core::assistant::sketch::game {

namespace {

// str(v or "")[:n]
std::string cut_text(const Json& v, std::size_t n, const std::string& fallback = "") {
  // Gives the fallback when the value is falsy, then cuts the text to n characters; for example a
  // null value with fallback "none" and n = 8 gives "none".
  return py::cut(text_or(v, fallback), n);
}

// The atlas record, or null when any part of it is malformed.
Json atlas_of(const Json& a) {
  // Any py::Exception from the tiles or the region drops the whole atlas to null, so the caller
  // leaves the "atlas" key out rather than keeping a partial record.
  try {
    const Json& stored = get(a, "tiles");
    Json tiles = Json::array();
    if (truthy(stored)) {
      // A text is allowed here and walked by its characters, each then going through int_pair,
      // which needs at least two items.
      if (!stored.is_array() && !stored.is_string()) throw py::TypeError("unsliceable tiles");
      const std::vector<Json> entries = stored.is_array() ? std::vector<Json>() : walk(stored);
      const Json& list = stored.is_array() ? stored : Json(entries);
      std::size_t n = 0;
      for (const Json& t : list) {
        // Only the first 4096 entries are read; the rest are dropped without an error.
        if (n++ == 4096) break;
        tiles.push_back(int_pair(t));
      }
    }
    // A falsy region (missing, 0, "") becomes 16, and anything below 1 is raised to 1; for example
    // 0 gives 16 and -5 gives 1.
    const std::int64_t region = std::max<std::int64_t>(1, int_of(truthy(get(a, "region")) ? get(a, "region") : Json(16)));
    return {{"region", region}, {"tiles", std::move(tiles)}, {"texture", truthy(get(a, "texture"))}};
  } catch (const py::Exception&) {
    return nullptr;
  }
}

// A falsy offset, or one int_pair cannot read, becomes [0, 0]; [3.7, "2"] gives [3, 2].
Json offset_of(const Json& v) {
  if (!truthy(v)) return Json::array({0, 0});
  try {
    return int_pair(v);
  } catch (const py::Exception&) {
    return Json::array({0, 0});
  }
}

}  // namespace

Json source_of(const Json& v) {
  if (!v.is_object() || !truthy(get(v, "project"))) return nullptr;
  const std::string scene = text_or(get(v, "scene"), "");
  if (!py::startswith(scene, "res://")) return nullptr;
  Json out = Json::object();
  out["project"] = py::cut(text_of(get(v, "project")), 120);
  out["scene"] = py::cut(scene, 240);
  // A falsy cell becomes 16, but a present value that int_of cannot read raises out of source_of,
  // since nothing here catches it.
  out["cell"] = int_of(truthy(get(v, "cell")) ? get(v, "cell") : Json(16));
  out["layer"] = cut_text(get(v, "layer"), 240);
  out["picture"] = truthy(get(v, "picture"));
  out["convention"] = cut_text(get(v, "convention"), 20);
  out["picture_how"] = cut_text(get(v, "picture_how"), 8, "none");
  // The atlas key is written only when the stored atlas is a record and atlas_of read it without
  // error.
  if (const Json& a = get(v, "atlas"); a.is_object()) {
    Json atlas = atlas_of(a);
    if (!atlas.is_null()) out["atlas"] = std::move(atlas);
  }
  out["offset"] = offset_of(get(v, "offset"));
  Json applied = Json::array();
  const Json& stored = get(v, "applied");
  if (truthy(stored)) {
    // A text is walked by its characters and a record by its keys; any other truthy value makes
    // walk raise TypeError. At most 240 entries are kept, each cut to 480 characters.
    const std::vector<Json> entries = stored.is_array() ? std::vector<Json>() : walk(stored);
    const Json& list = stored.is_array() ? stored : Json(entries);
    for (const Json& e : list) {
      if (applied.size() == 240) break;
      applied.push_back(py::cut(text_of(e), 480));
    }
  }
  out["applied"] = std::move(applied);
  return out;
}

// A falsy value gives an empty list, and a text is accepted but also gives an empty list. Any
// other non-list raises a TypeError that names its type, with a record named as "dict".
Json marks_of(const Json& v) {
  Json out = Json::array();
  if (!truthy(v)) return out;
  if (!v.is_array() && !v.is_string()) {
    throw py::TypeError("marks must be a list, not '" + std::string(v.is_object() ? "dict" : v.type_name()) + "'");
  }
  if (v.is_string()) return out;  // its entries are characters, none of them a record
  std::size_t n = 0;
  for (const Json& m : v) {
    // The cap of 400 counts every entry, including the non-records skipped below.
    if (n++ == 400) break;
    if (!m.is_object()) continue;
    Json mark = Json::object();
    mark["name"] = cut_text(get(m, "name"), 60);
    mark["kind"] = cut_text(get(m, "kind"), 30);
    mark["path"] = cut_text(get(m, "path"), 240);
    try {
      // A missing x or y becomes 0 and a missing w or h becomes 1, but a key that is present and
      // unreadable, including null, drops the whole mark.
      for (const auto& [key, absent] : {std::pair<const char*, double>{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}) {
        mark[key] = m.contains(key) ? float_of(m[key]) : absent;
      }
    } catch (const py::Exception&) {
      continue;
    }
    // Flags are written only when true, so readers must treat an absent flag as false.
    for (const char* flag : {"fixed", "wanted", "placeholder", "added", "removed", "moved"}) {
      if (truthy(get(m, flag))) mark[flag] = true;
    }
    if (truthy(get(m, "id"))) mark["id"] = py::cut(text_of(m["id"]), 24);
    out.push_back(std::move(mark));
  }
  return out;
}

namespace {

// A cell key already written the way the map writes it ("x,y": a minus only before a number other than 0, no
// leading zeros), which reads back as itself.
bool plain_cell_key(std::string_view key) {
  // Keys such as "3,-7" pass. "-0,1", "07,1" and any part longer than 18 digits fail, and the
  // 18-digit limit keeps every value that passes within int64.
  auto plain = [](std::string_view n) {
    if (!n.empty() && n[0] == '-') {
      n.remove_prefix(1);
      if (n == "0") return false;
    }
    if (n.empty() || n.size() > 18 || (n[0] == '0' && n.size() > 1)) return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t comma = key.find(',');
  return comma != std::string_view::npos && plain(key.substr(0, comma)) && plain(key.substr(comma + 1));
}

}  // namespace

// A non-record gives an empty record. At most 120000 entries are read, values must be a list or
// text, and every kept key comes out in the plain "x,y" form.
Json tilemap_of(const Json& v) {
  OrderedRecord out;
  if (!v.is_object()) return out.take();
  out.reserve(std::min<std::size_t>(v.size(), 120000));
  std::size_t n = 0;
  for (const auto& [key, value] : v.items()) {
    if (n++ == 120000) break;
    try {
      if (!value.is_array() && !value.is_string()) continue;
      if (plain_cell_key(key)) {
        out.set(key, int_pair(value));
        continue;
      }
      // Other keys must split into exactly two parts that py::int_ can read, so "07,-0" is
      // rewritten as "7,0"; keys that cannot be read are skipped.
      const std::vector<std::string> parts = py::split(key, ",");
      if (parts.size() != 2) continue;
      const std::int64_t x = py::int_(parts[0]), y = py::int_(parts[1]);
      Json at = int_pair(value);
      // OrderedRecord::set replaces an earlier value under the same key in place, so if "7,0" and
      // "07,-0" both appear, the later value wins at the first key's position.
      out.set(std::to_string(x) + "," + std::to_string(y), std::move(at));
    } catch (const py::Exception&) {
      continue;
    }
  }
  return out.take();
}

}  // namespace core::assistant::sketch::game
