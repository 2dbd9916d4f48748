extends Area2D
# A coin: the hero takes it by touching it.


func _ready() -> void:
	add_to_group("coin")
	body_entered.connect(_on_body)


func _on_body(body: Node2D) -> void:
	if not body.is_in_group("hero") or not is_in_group("coin"):
		return
	remove_from_group("coin")
	var room = owner
	room.take_coin()
	queue_free()
