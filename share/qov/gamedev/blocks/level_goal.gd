## @qov-block: provides=goal
## The level's goal for Godot 4: reaching it finishes the level (once). Attach to an Area2D; connect `reached` to the
## level's win rule, or set `next_scene` to change scene directly.
class_name QovLevelGoal
extends Area2D

signal reached

@export_file("*.tscn") var next_scene := ""

var _done := false


func _ready() -> void:
	body_entered.connect(_on_body_entered)


func _on_body_entered(body: Node2D) -> void:
	if _done or not (body.is_in_group("hero") or body.name == "Hero"):
		return
	_done = true
	reached.emit()
	if next_scene != "":
		get_tree().change_scene_to_file.call_deferred(next_scene)
