## @qov-block: provides=checkpoint
## A checkpoint for Godot 4: touching it makes it the place the hero respawns. Attach to an Area2D; the hero is the
## body in the group "hero" (or named Hero). Call QovCheckpoint.respawn_point() from the level's lose rule.
class_name QovCheckpoint
extends Area2D

signal reached

static var _last: Vector2 = Vector2.INF

@export var spawn_offset := Vector2(0, -8)

var active := false


func _ready() -> void:
	body_entered.connect(_on_body_entered)


static func respawn_point(fallback: Vector2) -> Vector2:
	return fallback if _last == Vector2.INF else _last


static func forget() -> void:
	_last = Vector2.INF


func _on_body_entered(body: Node2D) -> void:
	if active or not (body.is_in_group("hero") or body.name == "Hero"):
		return
	active = true
	_last = global_position + spawn_offset
	reached.emit()
