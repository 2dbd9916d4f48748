## The hero: walks in eight directions, swings the weapon, dashes, whirls and mends. The keys drive it unless the
## autopilot steers it (`autopiloted`, `steer`).
extends CharacterBody2D

signal died
signal struck(foe)

const SPEED := 120.0
const DASH_SPEED := 380.0
const DASH_TIME := 0.18
const SWING_TIME := 0.16

var max_hp := 100.0
var hp := 100.0
var weapon_len := 0.62
var facing := Vector2.RIGHT
var steer := Vector2.ZERO
var autopiloted := false
var radius := 9.0
var attack_cool := 0.0
var dash_left := 0.0
var dash_cool := 0.0
var whirl_cool := 0.0
var mend_cool := 0.0
var swing_left := 0.0
var skills := {"whirl": true, "dash": true, "mend": true}


func _ready() -> void:
	add_to_group("qov_hero")
	var shape := CollisionShape2D.new()
	var circle := CircleShape2D.new()
	circle.radius = radius
	shape.shape = circle
	add_child(shape)


## How far the weapon reaches, in pixels: longer weapons reach further.
func reach() -> float:
	return 16.0 + 44.0 * weapon_len


func _physics_process(delta: float) -> void:
	attack_cool = maxf(attack_cool - delta, 0.0)
	dash_cool = maxf(dash_cool - delta, 0.0)
	whirl_cool = maxf(whirl_cool - delta, 0.0)
	mend_cool = maxf(mend_cool - delta, 0.0)
	swing_left = maxf(swing_left - delta, 0.0)
	var dir := steer
	if not autopiloted:
		dir = Input.get_vector("ui_left", "ui_right", "ui_up", "ui_down")
		if Input.is_action_just_pressed("ui_accept"):
			attack()
		if Input.is_key_pressed(KEY_SHIFT):
			dash()
		if Input.is_key_pressed(KEY_Q):
			whirl()
		if Input.is_key_pressed(KEY_E):
			mend()
	if dir.length() > 0.05:
		facing = dir.normalized()
	if dash_left > 0.0:
		dash_left -= delta
		velocity = facing * DASH_SPEED
	elif dir.length() > 0.05:
		velocity = dir.normalized() * SPEED
	else:
		velocity = Vector2.ZERO
	move_and_slide()
	queue_redraw()


func _strike(amount: float, arc: float) -> void:
	for foe in get_tree().get_nodes_in_group("qov_foes"):
		var to: Vector2 = foe.global_position - global_position
		if to.length() <= reach() + foe.radius and (arc >= 1.0 or to.normalized().dot(facing) >= 1.0 - arc):
			foe.hurt(amount)
			struck.emit(foe)


func attack() -> void:
	if attack_cool > 0.0:
		return
	attack_cool = 0.32
	swing_left = SWING_TIME
	_strike(20.0, 0.8)


func dash() -> void:
	if not skills.get("dash", false) or dash_cool > 0.0:
		return
	dash_cool = 1.2
	dash_left = DASH_TIME


func whirl() -> void:
	if not skills.get("whirl", false) or whirl_cool > 0.0:
		return
	whirl_cool = 4.0
	swing_left = SWING_TIME * 2.0
	_strike(28.0, 2.0)


func mend() -> void:
	if not skills.get("mend", false) or mend_cool > 0.0 or hp >= max_hp:
		return
	mend_cool = 8.0
	hp = minf(hp + 30.0, max_hp)


func hurt(amount: float) -> void:
	if dash_left > 0.0 or hp <= 0.0:
		return
	hp = maxf(hp - amount, 0.0)
	if hp <= 0.0:
		died.emit()


func _draw() -> void:
	if swing_left > 0.0:
		var a := facing.angle()
		draw_arc(Vector2.ZERO, reach(), a - 0.9, a + 0.9, 12, Color(1.0, 0.95, 0.8, 0.8), 2.0)
