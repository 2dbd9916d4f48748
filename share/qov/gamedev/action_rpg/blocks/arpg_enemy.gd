## An enemy or the boss: it waits until the hero comes near, then chases and strikes; the boss hits harder, has
## more health and turns fierce at half health.
extends CharacterBody2D

signal died(foe)

var is_boss := false
var max_hp := 40.0
var hp := 40.0
var speed := 70.0
var damage := 8.0
var radius := 9.0
var sight := 150.0
var strike_cool := 0.0
var flash := 0.0
var fierce := false


func setup(boss: bool) -> void:
	is_boss = boss
	if boss:
		max_hp = 260.0
		speed = 60.0
		damage = 16.0
		radius = 18.0
		sight = 260.0
	hp = max_hp


func _ready() -> void:
	add_to_group("qov_foes")
	var shape := CollisionShape2D.new()
	var circle := CircleShape2D.new()
	circle.radius = radius
	shape.shape = circle
	add_child(shape)


func _physics_process(delta: float) -> void:
	strike_cool = maxf(strike_cool - delta, 0.0)
	flash = maxf(flash - delta, 0.0)
	var hero = get_tree().get_first_node_in_group("qov_hero")
	if hero == null:
		return
	var to: Vector2 = hero.global_position - global_position
	if to.length() > sight:
		velocity = Vector2.ZERO
	elif to.length() > radius + hero.radius + 2.0:
		velocity = to.normalized() * speed * (1.4 if fierce else 1.0)
	else:
		velocity = Vector2.ZERO
		if strike_cool <= 0.0:
			strike_cool = 0.6 if fierce else 0.9
			hero.hurt(damage)
	move_and_slide()
	queue_redraw()


func hurt(amount: float) -> void:
	if hp <= 0.0:
		return
	hp = maxf(hp - amount, 0.0)
	flash = 0.12
	if is_boss and not fierce and hp <= max_hp * 0.5:
		fierce = true
	if hp <= 0.0:
		died.emit(self)
		queue_free()


func _draw() -> void:
	if flash > 0.0:
		draw_circle(Vector2.ZERO, radius + 2.0, Color(1.0, 1.0, 1.0, 0.5))
