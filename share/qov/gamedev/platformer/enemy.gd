extends Area2D
# An enemy that walks to and fro around where it was put: a hero landing on it from above puts it down, a hero
# running into it goes back to its start.

const SPEED := 60.0
const REACH := 64.0

var _home := Vector2.ZERO
var _dir := 1.0


func _ready() -> void:
	_home = position
	add_to_group("enemy")
	body_entered.connect(_on_body)


func _physics_process(delta: float) -> void:
	position.x += _dir * SPEED * delta
	if absf(position.x - _home.x) >= REACH:
		position.x = _home.x + signf(position.x - _home.x) * REACH
		_dir = -_dir


func _on_body(body: Node2D) -> void:
	if not body.is_in_group("hero") or not is_in_group("enemy"):
		return
	var hero = body
	if hero.velocity.y > 0.0 and hero.global_position.y < global_position.y - 8.0:
		remove_from_group("enemy")
		hero.bounce()
		queue_free()
	else:
		hero.down()
