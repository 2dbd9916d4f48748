## @qov-block: provides=patrol_enemy
## An enemy for Godot 4 that walks back and forth and turns at walls and ledges; touching it loses. Attach to a
## CharacterBody2D with a child Area2D named Hurtbox and a RayCast2D named LedgeCheck pointing down ahead of it.
class_name QovPatrolEnemy
extends CharacterBody2D

signal touched_hero(hero: Node2D)

@export var speed := 40.0
@export var gravity := 900.0
@export var direction := -1

@onready var _ledge: RayCast2D = get_node_or_null("LedgeCheck")
@onready var _hurtbox: Area2D = get_node_or_null("Hurtbox")


func _ready() -> void:
	if _hurtbox:
		_hurtbox.body_entered.connect(_on_hurtbox_body_entered)


func _physics_process(delta: float) -> void:
	if not is_on_floor():
		velocity.y += gravity * delta
	velocity.x = speed * direction
	move_and_slide()
	var at_ledge := _ledge != null and is_on_floor() and not _ledge.is_colliding()
	if is_on_wall() or at_ledge:
		direction = -direction
		if _ledge:
			_ledge.position.x = -_ledge.position.x


func _on_hurtbox_body_entered(body: Node2D) -> void:
	if body.is_in_group("hero") or body.name == "Hero":
		touched_hero.emit(body)
