## The painted region: the region record written beside the room plates, and what its rooms hold.
extends RefCounted

## Tiles the hero cannot walk through.
const SOLID := ["#", "o", "T", "R", "~"]

var record: Dictionary = {}
var region_id := ""


func load_region(region_name: String) -> bool:
	region_id = region_name
	var path := "res://room/%s.json" % region_name
	if not FileAccess.file_exists(path):
		push_warning("no region file: " + path)
		return false
	var parsed = JSON.parse_string(FileAccess.get_file_as_string(path))
	if typeof(parsed) != TYPE_DICTIONARY:
		push_warning("the region file is not a record: " + path)
		return false
	record = parsed
	return true


func start_room() -> String:
	return str(record.get("start", ""))


func room_names() -> Array:
	return record.get("rooms", {}).keys()


func room(room_name: String) -> Dictionary:
	return record.get("rooms", {}).get(room_name, {})


func title_of(room_name: String) -> String:
	return str(room(room_name).get("title", ""))


func rows_of(room_name: String) -> Array:
	return room(room_name).get("rows", [])


func size_of(room_name: String) -> Vector2i:
	var rows := rows_of(room_name)
	var width := 0
	for row in rows:
		width = maxi(width, str(row).length())
	return Vector2i(width, rows.size())


func tile_at(room_name: String, cell: Vector2i) -> String:
	var rows := rows_of(room_name)
	if cell.y < 0 or cell.y >= rows.size():
		return "#"
	var row := str(rows[cell.y])
	if cell.x < 0 or cell.x >= row.length():
		return "#"
	return row[cell.x]


func is_solid(room_name: String, cell: Vector2i) -> bool:
	return SOLID.has(tile_at(room_name, cell))


## The cells holding `tile`, in reading order.
func cells_of(room_name: String, tile: String) -> Array:
	var out: Array = []
	var rows := rows_of(room_name)
	for y in rows.size():
		var row := str(rows[y])
		for x in row.length():
			if row[x] == tile:
				out.append(Vector2i(x, y))
	return out


## The doors of a room as [cell, side].
func doors_of(room_name: String) -> Array:
	var out: Array = []
	for d in room(room_name).get("doors", []):
		out.append([Vector2i(int(d[0]), int(d[1])), str(d[2])])
	return out


## Where the door on `side` of a room leads: [room, side], or [] when it leads nowhere.
func door_target(room_name: String, side: String) -> Array:
	for link in record.get("links", []):
		if typeof(link) != TYPE_ARRAY or link.size() != 4:
			continue
		if link[0] == room_name and link[1] == side:
			return [str(link[2]), str(link[3])]
		if link[2] == room_name and link[3] == side:
			return [str(link[0]), str(link[1])]
	return []


func plate_path(room_name: String) -> String:
	return "res://room/%s.png" % room_name
