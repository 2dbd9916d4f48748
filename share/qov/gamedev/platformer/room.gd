extends Node2D
# A platformer room of the kit: the score of a run, the sounds of the room's look, and where the autopilot heads.
# With "demo=1" after "--" the hero plays by itself, and the room prints one line "GYM_METRICS " followed by
# {result, time_s, deaths, nudges, coins, coins_total} when the run ends: "win" at the goal (in a room without a
# goal, once every enemy is down), "timeout" after "max=<seconds>" of game time (110 unless given).

@export var look := ""
@export var room_size := Vector2(960, 544)

var demo := false
var max_s := 110.0
var time_s := 0.0
var deaths := 0
var nudges := 0
var coins := 0
var coins_total := 0
var over := false
var _player: AudioStreamPlayer


func _ready() -> void:
	for arg in OS.get_cmdline_user_args():
		if arg == "demo=1":
			demo = true
		elif arg.begins_with("max="):
			max_s = arg.substr(4).to_float()
	coins_total = get_tree().get_nodes_in_group("coin").size()
	_player = AudioStreamPlayer.new()
	add_child(_player)
	var hero = get_node_or_null("Hero")
	if hero != null:
		hero.autopilot = demo


func _physics_process(delta: float) -> void:
	if over:
		return
	time_s += delta
	if get_tree().get_nodes_in_group("goal").is_empty() and get_tree().get_nodes_in_group("enemy").is_empty():
		finish("win")
	elif demo and time_s >= max_s:
		finish("timeout")


# Where the autopilot heads: the goal, else the nearest enemy, else where the hero stands.
func target_for(hero: Node2D) -> Vector2:
	var goals := get_tree().get_nodes_in_group("goal")
	if not goals.is_empty():
		return (goals[0] as Node2D).global_position
	var best := hero.global_position
	var best_d := INF
	for e in get_tree().get_nodes_in_group("enemy"):
		var at := (e as Node2D).global_position
		var d := hero.global_position.distance_to(at)
		if d < best_d:
			best_d = d
			best = at
	return best


func take_coin() -> void:
	coins += 1
	sound("coin")


func hero_down() -> void:
	deaths += 1
	sound("hurt")


func nudged() -> void:
	nudges += 1


func reached_goal() -> void:
	finish("win")


# Plays one of the look's sounds (jump, coin, hurt, win).
func sound(what: String) -> void:
	if look == "" or _player == null:
		return
	var stream = load(look + "/" + what + ".wav")
	if stream != null:
		_player.stream = stream
		_player.play()


func finish(result: String) -> void:
	if over:
		return
	over = true
	if result == "win":
		sound("win")
	var metrics := {
		"result": result,
		"time_s": snappedf(time_s, 0.01),
		"deaths": deaths,
		"nudges": nudges,
		"coins": coins,
		"coins_total": coins_total,
	}
	if demo:
		print("GYM_METRICS " + JSON.stringify(metrics))
		# A film of the run goes on a moment past its end.
		await get_tree().create_timer(2.0).timeout
		get_tree().quit()
