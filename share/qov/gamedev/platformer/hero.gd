extends CharacterBody2D
# The hero of a platformer room: runs, jumps, lands on enemies to put them down, and starts again where it began
# when it falls out of the room or runs into an enemy. Played by the keys (left, right, jump), or with `autopilot`
# towards the room's target: it jumps at walls, gaps, enemies ahead and targets above it, and when it has not got
# on for a while it is nudged up and on (the room counts the nudges).

const SPEED := 200.0
const JUMP_SPEED := 560.0
const GRAVITY := 1500.0
const FALL_MAX := 900.0
const STUCK_S := 1.5

var autopilot := false
var start := Vector2.ZERO
var _stuck := 0.0
var _last_x := 0.0


func _ready() -> void:
	start = position
	_last_x = position.x
	add_to_group("hero")


func _physics_process(delta: float) -> void:
	var room = owner
	if room.over:
		velocity = Vector2.ZERO
		return
	var dir := 0.0
	var jump := false
	if autopilot:
		var target: Vector2 = room.target_for(self)
		var dx := target.x - global_position.x
		if absf(dx) > 6.0:
			dir = signf(dx)
		jump = _should_jump(dir, target)
		_watch(delta, dir)
	else:
		dir = Input.get_axis("ui_left", "ui_right")
		jump = Input.is_action_just_pressed("ui_accept") or Input.is_action_just_pressed("ui_up")
	velocity.x = dir * SPEED
	if not is_on_floor():
		velocity.y = minf(velocity.y + GRAVITY * delta, FALL_MAX)
	elif jump:
		velocity.y = -JUMP_SPEED
		room.sound("jump")
	move_and_slide()
	var size: Vector2 = room.room_size
	position.x = clampf(position.x, 8.0, size.x - 8.0)
	if position.y > size.y + 64.0:
		down()


func _should_jump(dir: float, target: Vector2) -> bool:
	if not is_on_floor():
		return false
	var above := target.y < global_position.y - 48.0 and absf(target.x - global_position.x) < 96.0
	if dir == 0.0:
		return above
	if is_on_wall():
		return true
	# No ground a step ahead: a gap to jump.
	var ahead := Transform2D(0.0, global_position + Vector2(dir * 20.0, 0.0))
	if not test_move(ahead, Vector2(0.0, 40.0)):
		return true
	for e in get_tree().get_nodes_in_group("enemy"):
		var d := (e as Node2D).global_position - global_position
		if signf(d.x) == dir and absf(d.x) < 80.0 and absf(d.y) < 40.0:
			return true
	return above


# Not got on for STUCK_S seconds though it means to move: a nudge up and on.
func _watch(delta: float, dir: float) -> void:
	if dir == 0.0 or absf(position.x - _last_x) > 4.0:
		_stuck = 0.0
		_last_x = position.x
		return
	_stuck += delta
	if _stuck >= STUCK_S:
		_stuck = 0.0
		position += Vector2(dir * 24.0, -72.0)
		velocity = Vector2.ZERO
		var room = owner
		room.nudged()


# Back to the start.
func down() -> void:
	position = start
	velocity = Vector2.ZERO
	_stuck = 0.0
	_last_x = position.x
	var room = owner
	room.hero_down()


func bounce() -> void:
	velocity.y = -JUMP_SPEED * 0.6
