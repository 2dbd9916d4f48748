## The painted action RPG. Its arguments come after "--" on Godot's command line, else from ARGS in game_args.gd:
## region= (the region file in room/), title=, boss=, weapon_len=, art=1 and rig=1 (use the painted art and the
## cut parts), set= (the sprite set: g_<name>.png in art_<set>), demo=1 (the autopilot plays), seed= and max= (the
## most seconds a run lasts). Each room is its painted plate with the sketch's tiles as its walls; doors lead to the
## linked rooms. A demo run ends with one line "GYM_METRICS " and a JSON record {result, time_s, kills, boss_s, rooms}.
extends Node2D

const Args := preload("res://game_args.gd")
const Region := preload("res://scripts/qov/arpg_region.gd")
const Hero := preload("res://scripts/qov/arpg_hero.gd")
const Foe := preload("res://scripts/qov/arpg_enemy.gd")
const Autopilot := preload("res://scripts/qov/arpg_autopilot.gd")
const Hud := preload("res://scripts/qov/arpg_hud.gd")
const UiTheme := preload("res://scripts/qov/qov_ui_theme.gd")
const GameMenu := preload("res://scripts/qov/qov_game_menu.gd")
const Dialogue := preload("res://scripts/qov/qov_dialogue.gd")
const SkillTree := preload("res://scripts/qov/qov_skill_tree.gd")
const BuildMenu := preload("res://scripts/qov/qov_build_menu.gd")
const Character := preload("res://scripts/qov/qov_character_3d.gd")

const VIEW := Vector2(640, 360)

var opts := {}
var region
var hero
var hero_look
var autopilot
var hud
var menu
var dialogue
var skills
var gear
var theme_made: Theme
var room_node: Node2D
var room_name := ""
var tile := 22.0
var origin := Vector2.ZERO
var clock := 0.0
var kills := 0
var boss_started := -1.0
var boss_s := -1.0
var visited := {}
var level_index := 0
var over := false
var travel_cool := 0.0


func _ready() -> void:
	opts = _read_args()
	seed(int(opts.get("seed", "1")))
	theme_made = UiTheme.build()
	hud = Hud.new()
	add_child(hud)
	hud.apply_theme(theme_made)
	menu = GameMenu.new()
	add_child(menu)
	menu.apply_theme(theme_made)
	dialogue = Dialogue.new()
	add_child(dialogue)
	dialogue.apply_theme(theme_made)
	if demo():
		dialogue.auto_seconds = 1.0
	region = Region.new()
	if not region.load_region(str(opts.get("region", "region"))) or region.start_room() == "":
		finish("no_region")
		return
	hero = Hero.new()
	hero.weapon_len = float(opts.get("weapon_len", "0.62"))
	hero.died.connect(_on_hero_died)
	hero_look = _look("hero", "art_rig")
	hero.add_child(hero_look)
	skills = SkillTree.new()
	skills.hero = hero
	add_child(skills)
	skills.apply_theme(theme_made)
	gear = BuildMenu.new()
	gear.hero = hero
	add_child(gear)
	gear.apply_theme(theme_made)
	hud.hero = hero
	if demo():
		autopilot = Autopilot.new(hero)
		add_child(autopilot)
	enter(region.start_room(), "")
	dialogue.say("intro")


func demo() -> bool:
	return str(opts.get("demo", "0")) == "1"


func _read_args() -> Dictionary:
	var args := OS.get_cmdline_user_args()
	if args.is_empty():
		args = PackedStringArray(Args.ARGS)
	var out := {}
	for a in args:
		var at := a.find("=")
		if at > 0:
			out[a.substr(0, at)] = a.substr(at + 1)
	return out


## The look of a character: its cut parts when the game has them (rig=1), else its painted sprite.
func _look(who: String, front_folder: String) -> Node2D:
	var look := Character.new()
	if str(opts.get("rig", "0")) == "1":
		look.folders = [front_folder, front_folder + "_back", front_folder + "_side"]
	else:
		look.folders = []
	if str(opts.get("art", "0")) == "1":
		look.sprite_path = "res://art_%s/g_%s.png" % [str(opts.get("set", "gpt")), who]
	return look


func cell_center(cell: Vector2i) -> Vector2:
	return origin + (Vector2(cell) + Vector2(0.5, 0.5)) * tile


## Builds room `name` and puts the hero in it: at the door on `arrive_side`, else at the hero start.
func enter(name_of_room: String, arrive_side: String) -> void:
	if room_node != null:
		room_node.queue_free()
	if hero.get_parent() != null:
		hero.get_parent().remove_child(hero)
	room_name = name_of_room
	var size: Vector2i = region.size_of(room_name)
	tile = floorf(minf(VIEW.x / maxf(size.x, 1), VIEW.y / maxf(size.y, 1)))
	origin = (VIEW - Vector2(size) * tile) / 2.0
	room_node = Node2D.new()
	add_child(room_node)
	move_child(room_node, 0)
	_plate(size)
	_walls(size)
	_foes()
	_doors()
	var start := Vector2i(1, 1)
	var heroes: Array = region.cells_of(room_name, "@")
	if not heroes.is_empty():
		start = heroes[0]
	if arrive_side != "":
		for door in region.doors_of(room_name):
			if door[1] == arrive_side:
				start = _inside(door[0], arrive_side)
	room_node.add_child(hero)
	hero.global_position = cell_center(start)
	travel_cool = 0.6
	hud.show_title(region.title_of(room_name))
	if not visited.has(room_name):
		visited[room_name] = true
		if visited.size() > 1:
			dialogue.say("levels", level_index)
			level_index += 1


func _inside(cell: Vector2i, side: String) -> Vector2i:
	match side:
		"N":
			return cell + Vector2i(0, 1)
		"S":
			return cell + Vector2i(0, -1)
		"W":
			return cell + Vector2i(1, 0)
		"E":
			return cell + Vector2i(-1, 0)
	return cell


func _plate(size: Vector2i) -> void:
	var path: String = region.plate_path(room_name)
	if ResourceLoader.exists(path):
		var plate := Sprite2D.new()
		plate.texture = load(path)
		plate.centered = false
		plate.position = origin
		plate.scale = Vector2(size) * tile / plate.texture.get_size()
		room_node.add_child(plate)
	else:
		var ground := ColorRect.new()
		ground.color = Color("#C9B48A")
		ground.position = origin
		ground.size = Vector2(size) * tile
		room_node.add_child(ground)


func _walls(size: Vector2i) -> void:
	var walls := StaticBody2D.new()
	room_node.add_child(walls)
	for y in size.y:
		for x in size.x:
			if not region.is_solid(room_name, Vector2i(x, y)):
				continue
			var shape := CollisionShape2D.new()
			var box := RectangleShape2D.new()
			box.size = Vector2(tile, tile)
			shape.shape = box
			shape.position = cell_center(Vector2i(x, y))
			walls.add_child(shape)


func _doors() -> void:
	for door in region.doors_of(room_name):
		var target: Array = region.door_target(room_name, door[1])
		if target.is_empty():
			continue
		var area := Area2D.new()
		var shape := CollisionShape2D.new()
		var box := RectangleShape2D.new()
		box.size = Vector2(tile, tile)
		shape.shape = box
		area.add_child(shape)
		area.position = cell_center(door[0])
		area.body_entered.connect(_on_door.bind(target))
		room_node.add_child(area)
		if autopilot != null and not visited.has(target[0]):
			autopilot.goal = area.position
			autopilot.has_goal = true


func _foes() -> void:
	if autopilot != null:
		autopilot.has_goal = false
	for cell in region.cells_of(room_name, "E"):
		_foe(cell, false)
	for cell in region.cells_of(room_name, "B"):
		_foe(cell, true)


func _foe(cell: Vector2i, boss: bool) -> void:
	var foe := Foe.new()
	foe.setup(boss)
	foe.add_child(_look("boss" if boss else "enemy", "art_rig_stag" if boss else "art_rig_imp"))
	foe.died.connect(_on_foe_died)
	room_node.add_child(foe)
	foe.global_position = cell_center(cell)
	if boss:
		hud.boss = foe
		var name_shown := str(opts.get("boss", "")).replace("_", " ")
		if name_shown != "":
			hud.show_title(name_shown)


func _on_door(body: Node, target: Array) -> void:
	if body != hero or travel_cool > 0.0 or over:
		return
	call_deferred("enter", target[0], target[1])


func _on_foe_died(foe) -> void:
	kills += 1
	if foe.is_boss:
		boss_s = clock - (boss_started if boss_started >= 0.0 else clock)
		dialogue.say("victory")
		finish("win")


func _on_hero_died() -> void:
	dialogue.say("defeat")
	finish("lose")


func _physics_process(delta: float) -> void:
	if over or hero == null:
		return
	clock += delta
	travel_cool = maxf(travel_cool - delta, 0.0)
	if hud.boss != null and is_instance_valid(hud.boss) and boss_started < 0.0:
		if hero.global_position.distance_to(hud.boss.global_position) < hud.boss.sight:
			boss_started = clock
			dialogue.say("boss")
	hero_look.facing = hero.facing
	hero_look.moving = hero.velocity.length() > 1.0
	var most := float(opts.get("max", "0"))
	if most > 0.0 and clock >= most:
		finish("timeout")


## Ends a run: the metrics line in demo runs (then Godot quits), the closing window otherwise.
func finish(result: String) -> void:
	if over:
		return
	over = true
	if demo() or region == null or result == "no_region":
		var metrics := {"result": result, "time_s": snappedf(clock, 0.01), "kills": kills,
			"boss_s": snappedf(boss_s, 0.01) if boss_s >= 0.0 else null, "rooms": visited.size()}
		print("GYM_METRICS " + JSON.stringify(metrics))
		if demo():
			get_tree().quit()
		return
	menu.open("victory" if result == "win" else "defeat")
