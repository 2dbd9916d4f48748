## The autopilot (demo=1): walks the hero to the nearest foe and fights it, mends when hurt, and when the room is
## clear walks to the way on that the game gives it (`goal`). A hero stuck against something steps aside.
extends Node

var hero
var goal := Vector2.ZERO
var has_goal := false
var stuck_for := 0.0
var last_pos := Vector2.ZERO
var aside := Vector2.ZERO
var aside_left := 0.0


func _init(driven) -> void:
	hero = driven


func _physics_process(delta: float) -> void:
	if hero == null or not is_instance_valid(hero):
		return
	hero.autopiloted = true
	if hero.hp < hero.max_hp * 0.4:
		hero.mend()
	var foe = _nearest_foe()
	var target := goal
	var going := has_goal
	if foe != null:
		target = foe.global_position
		going = true
		var d: float = (foe.global_position - hero.global_position).length()
		if d <= hero.reach() + foe.radius:
			hero.facing = (foe.global_position - hero.global_position).normalized()
			if foe.is_boss and d <= hero.reach():
				hero.whirl()
			hero.attack()
			hero.steer = Vector2.ZERO
			return
	if not going:
		hero.steer = Vector2.ZERO
		return
	if aside_left > 0.0:
		aside_left -= delta
		hero.steer = aside
		return
	hero.steer = (target - hero.global_position).normalized()
	if hero.global_position.distance_to(last_pos) < 0.5:
		stuck_for += delta
	else:
		stuck_for = 0.0
	last_pos = hero.global_position
	if stuck_for > 0.4:
		stuck_for = 0.0
		aside = hero.steer.orthogonal() * (1.0 if randf() < 0.5 else -1.0)
		aside_left = 0.5


func _nearest_foe():
	var best = null
	var best_d := INF
	for foe in hero.get_tree().get_nodes_in_group("qov_foes"):
		var d: float = (foe.global_position - hero.global_position).length()
		if d < best_d:
			best_d = d
			best = foe
	return best
