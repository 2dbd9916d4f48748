## @qov-block: provides=run,jump
## A side-view hero for Godot 4: running with a quick start and stop, and a jump whose height follows how long the
## button is held, with a little grace time after leaving a ledge (coyote time) and before landing (jump buffer).
## Attach to a CharacterBody2D named Hero. Input actions: move_left, move_right, jump.
class_name QovPlatformerHero
extends CharacterBody2D

signal jumped
signal landed

@export var run_speed := 140.0
@export var acceleration := 1400.0
@export var deceleration := 1800.0
@export var jump_speed := 300.0
@export var gravity := 900.0
@export var fall_gravity_scale := 1.6
@export var jump_cut := 0.45  # upward speed kept when the button is let go early
@export var coyote_time := 0.1
@export var jump_buffer := 0.12
@export var max_fall_speed := 520.0

var facing := 1
var _coyote_left := 0.0
var _buffer_left := 0.0
var _was_on_floor := false


func _physics_process(delta: float) -> void:
	var direction := Input.get_axis("move_left", "move_right")
	if direction != 0.0:
		facing = 1 if direction > 0.0 else -1
		velocity.x = move_toward(velocity.x, direction * run_speed, acceleration * delta)
	else:
		velocity.x = move_toward(velocity.x, 0.0, deceleration * delta)

	if is_on_floor():
		_coyote_left = coyote_time
	else:
		_coyote_left = max(_coyote_left - delta, 0.0)
		var scale := fall_gravity_scale if velocity.y > 0.0 else 1.0
		velocity.y = min(velocity.y + gravity * scale * delta, max_fall_speed)

	if Input.is_action_just_pressed("jump"):
		_buffer_left = jump_buffer
	else:
		_buffer_left = max(_buffer_left - delta, 0.0)

	if _buffer_left > 0.0 and _coyote_left > 0.0:
		velocity.y = -jump_speed
		_buffer_left = 0.0
		_coyote_left = 0.0
		jumped.emit()
	if Input.is_action_just_released("jump") and velocity.y < 0.0:
		velocity.y *= jump_cut

	move_and_slide()
	if is_on_floor() and not _was_on_floor:
		landed.emit()
	_was_on_floor = is_on_floor()
