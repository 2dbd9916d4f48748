extends Area2D
# The goal: the hero reaching it wins the room.


func _ready() -> void:
	add_to_group("goal")
	body_entered.connect(_on_body)


func _on_body(body: Node2D) -> void:
	if body.is_in_group("hero"):
		var room = owner
		room.reached_goal()
