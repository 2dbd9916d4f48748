## A character seen from the 3/4 top-down camera: its cut part pictures (r_<part>.png) laid out as a body, the front,
## back or side set chosen by where it faces, bobbing as it walks. Without parts it shows its painted sprite, and
## without that a plain shape.
extends Node2D

## The part folders: front, back, side.
var folders := ["art_rig", "art_rig_back", "art_rig_side"]
var sprite_path := ""
var height := 44.0
var tint := Color(0.55, 0.8, 0.7)
var facing := Vector2.DOWN
var moving := false
var walk_time := 0.0
var sets := {}
var sprite: Texture2D

## Where each part sits on a body `height` tall, as a share of the height from the feet (x, y) and its layer.
const LAYOUT := {
	"cloak_back": [0.0, -0.55, -2], "thigh": [0.0, -0.28, -1], "shin": [0.0, -0.1, -1],
	"torso": [0.0, -0.52, 0], "upper_arm": [0.18, -0.6, 1], "forearm": [0.22, -0.45, 1],
	"forearm_far": [-0.22, -0.45, -1], "head": [0.0, -0.86, 2],
}


func _ready() -> void:
	for i in folders.size():
		var parts := {}
		for part in LAYOUT:
			var path := "res://%s/r_%s.png" % [folders[i], part]
			if ResourceLoader.exists(path):
				parts[part] = load(path)
		sets[i] = parts
	if sprite_path != "" and ResourceLoader.exists(sprite_path):
		sprite = load(sprite_path)


func _process(delta: float) -> void:
	walk_time = walk_time + delta * 10.0 if moving else 0.0
	queue_redraw()


func _set_for_facing() -> Dictionary:
	if absf(facing.x) > absf(facing.y):
		return sets.get(2, {})
	return sets.get(1, {}) if facing.y < 0.0 else sets.get(0, {})


func _draw() -> void:
	var bob := sin(walk_time) * 1.5
	var parts := _set_for_facing()
	draw_set_transform(Vector2(0, bob), 0.0, Vector2(-1.0 if facing.x < -0.1 else 1.0, 1.0))
	if not parts.is_empty():
		var order := parts.keys()
		order.sort_custom(func(a, b): return LAYOUT[a][2] < LAYOUT[b][2])
		for part in order:
			var tex: Texture2D = parts[part]
			var spot: Array = LAYOUT[part]
			var scale_by := height / 160.0
			var size := tex.get_size() * scale_by
			var at := Vector2(spot[0] * height, spot[1] * height) - size / 2.0
			draw_texture_rect(tex, Rect2(at, size), false)
	elif sprite != null:
		var size := sprite.get_size() * (height / maxf(sprite.get_size().y, 1.0))
		draw_texture_rect(sprite, Rect2(Vector2(-size.x / 2.0, -size.y), size), false)
	else:
		draw_circle(Vector2(0, -height * 0.4), height * 0.3, tint)
	draw_set_transform(Vector2.ZERO, 0.0, Vector2.ONE)
