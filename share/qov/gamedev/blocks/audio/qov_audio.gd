## QovAudio: the sound rig for Godot 4. Registered as the autoload QovAudio, it reads the sound record
## res://audio.json when the game starts and plays the game's sound from it: music per scene with cross-fades,
## adaptive music states while a threat is active, the victory stinger when the boss is gone, an ambience loop,
## sound effects by event id (QovAudio.play("jump")) with music ducking, and the hero's land, step and jump sounds
## from its movement where the record asks for them.
##
## Units: `buses` are dB; `crossfade` and `state_fade` are seconds; `duck` is dB taken off the music while the
## effect plays; `ceiling_db` is the peak ceiling of the master bus limiter in dB; `step_every` is seconds between
## steps of a top-down hero. A scene plays the music track named after it (its file name stem or its root node's
## name, lower case), else "level_<n>" for a scene whose name ends in a number n, else "title" for menus, else
## "default", else the first track. An event id without sound does nothing. Each play of an effect picks one of its
## listed files at random, never the same file twice in a row when it has several.
extends Node

const RECORD_PATH := "res://audio.json"
const BUSES := ["Music", "SFX", "Ambience"]
const PLAYERS_PER_EFFECT_BUS := 8

var record: Dictionary = {}

var _music_a: AudioStreamPlayer
var _music_b: AudioStreamPlayer
var _music_on_a := true
var _music_track := ""
var _state := ""
var _ambience: AudioStreamPlayer
var _sfx_players: Array[AudioStreamPlayer] = []
var _sfx_next := 0
var _last_pick := {}
var _streams := {}
var _duck_db := 0.0
var _duck_left := 0.0
var _scene: Node
var _hero: Node2D
var _hero_was_on_floor := true
var _hero_was_rising := false
var _step_clock := 0.0
var _boss_seen := false
var _victory_played := false


func _ready() -> void:
	process_mode = Node.PROCESS_MODE_ALWAYS
	record = _load_record()
	_make_buses()
	_music_a = _player("Music")
	_music_b = _player("Music")
	_ambience = _player("Ambience")
	for i in PLAYERS_PER_EFFECT_BUS:
		_sfx_players.append(_player("SFX"))
	_start_ambience()
	get_tree().node_added.connect(_on_node_added)
	_on_scene_changed()


func _load_record() -> Dictionary:
	if not FileAccess.file_exists(RECORD_PATH):
		return {}
	var text := FileAccess.get_file_as_string(RECORD_PATH)
	var parsed = JSON.parse_string(text)
	return parsed if parsed is Dictionary else {}


func _make_buses() -> void:
	var volumes: Dictionary = record.get("buses", {})
	for name in BUSES:
		var index := AudioServer.get_bus_index(name)
		if index < 0:
			AudioServer.add_bus()
			index = AudioServer.bus_count - 1
			AudioServer.set_bus_name(index, name)
			AudioServer.set_bus_send(index, "Master")
		AudioServer.set_bus_volume_db(index, float(volumes.get(name, 0.0)))
	var master := AudioServer.get_bus_index("Master")
	var has_limiter := false
	for i in AudioServer.get_bus_effect_count(master):
		if AudioServer.get_bus_effect(master, i) is AudioEffectHardLimiter:
			has_limiter = true
	if not has_limiter:
		var limiter := AudioEffectHardLimiter.new()
		limiter.ceiling_db = float(record.get("ceiling_db", -1.0))
		AudioServer.add_bus_effect(master, limiter)


func _player(bus: String) -> AudioStreamPlayer:
	var p := AudioStreamPlayer.new()
	p.bus = bus
	add_child(p)
	return p


func _stream(res_path: String) -> AudioStream:
	if res_path == "":
		return null
	if _streams.has(res_path):
		return _streams[res_path]
	var s: AudioStream = load(res_path) if ResourceLoader.exists(res_path) else null
	_streams[res_path] = s
	return s


# ---- Effects ----------------------------------------------------------------------------------------------------

## Plays the sound of one event, by its id.
func play(event: String) -> void:
	var files = record.get("sfx", {}).get(event, [])
	if files is String:
		files = [files]
	if not (files is Array) or files.is_empty():
		return
	var pick := randi() % files.size()
	if files.size() > 1 and _last_pick.get(event, -1) == pick:
		pick = (pick + 1) % files.size()
	_last_pick[event] = pick
	var stream := _stream(str(files[pick]))
	if stream == null:
		return
	var p := _sfx_players[_sfx_next]
	_sfx_next = (_sfx_next + 1) % _sfx_players.size()
	p.stream = stream
	p.play()
	var duck: Dictionary = record.get("duck", {})
	if duck.has(event):
		_duck_db = max(_duck_db, float(duck[event]))
		_duck_left = max(_duck_left, stream.get_length())


# ---- Music ------------------------------------------------------------------------------------------------------

func _track_for(scene: Node) -> String:
	var music: Dictionary = record.get("music", {})
	if music.is_empty():
		return ""
	var names := []
	if scene.scene_file_path != "":
		names.append(scene.scene_file_path.get_file().get_basename().to_lower())
	names.append(String(scene.name).to_lower())
	for n in names:
		if music.has(n):
			return n
		var digits := ""
		for i in range(n.length() - 1, -1, -1):
			if n[i] >= "0" and n[i] <= "9":
				digits = n[i] + digits
			else:
				break
		if digits != "" and music.has("level_" + str(int(digits))):
			return "level_" + str(int(digits))
		if (n.contains("menu") or n.contains("title")) and music.has("title"):
			return "title"
	if music.has("default"):
		return "default"
	return music.keys()[0]


func _play_music(path: String) -> void:
	var stream := _stream(path)
	if stream == null:
		return
	var from := _music_a if _music_on_a else _music_b
	var to := _music_b if _music_on_a else _music_a
	_music_on_a = not _music_on_a
	to.stream = stream
	to.volume_db = -60.0
	to.play()
	var fade := float(record.get("state_fade" if _state != "" else "crossfade", 1.2))
	var t := create_tween().set_parallel(true)
	t.tween_property(to, "volume_db", 0.0, fade)
	if from.playing:
		t.tween_property(from, "volume_db", -60.0, fade)
		t.chain().tween_callback(from.stop)


func _play_track(name: String) -> void:
	if name == "" or name == _music_track:
		return
	_music_track = name
	_play_music(str(record.get("music", {}).get(name, "")))


func _set_state(state: String) -> void:
	if state == _state:
		return
	_state = state
	if state == "":
		var track := _music_track
		_music_track = ""
		_play_track(track)
		return
	_play_music(str(record.get("states", {}).get(state, "")))


func _start_ambience() -> void:
	var stream := _stream(str(record.get("ambience", {}).get("default", "")))
	if stream == null:
		return
	_ambience.stream = stream
	_ambience.play()


func _on_node_added(node: Node) -> void:
	if node == get_tree().current_scene:
		_on_scene_changed.call_deferred()


func _on_scene_changed() -> void:
	var scene := get_tree().current_scene
	if scene == null or scene == _scene:
		return
	_scene = scene
	_hero = null
	_boss_seen = false
	_victory_played = false
	_state = ""
	_play_track(_track_for(scene))


# ---- Threats and the hero ---------------------------------------------------------------------------------------

func _active_threat_state() -> String:
	for rule in record.get("threats", []):
		if not (rule is Dictionary):
			continue
		for node in _threat_nodes(str(rule.get("match", ""))):
			var flag := str(rule.get("flag", ""))
			if flag == "" or bool(node.get(flag)):
				return str(rule.get("state", ""))
	return ""


func _threat_nodes(stem: String) -> Array:
	var out := []
	for group in ["boss", "threat"]:
		for node in get_tree().get_nodes_in_group(group):
			var script: Script = node.get_script()
			if script != null and script.resource_path.get_file().get_basename() == stem:
				out.append(node)
	return out


func _find_hero() -> Node2D:
	for group in ["hero", "player"]:
		var nodes := get_tree().get_nodes_in_group(group)
		if not nodes.is_empty() and nodes[0] is Node2D:
			return nodes[0]
	return null


func _process(delta: float) -> void:
	if _scene == null:
		return
	var state := _active_threat_state()
	_set_state(state)
	var bosses := get_tree().get_nodes_in_group("boss")
	if not bosses.is_empty():
		_boss_seen = true
	elif _boss_seen and not _victory_played:
		_victory_played = true
		_set_state("")
		_play_music(str(record.get("music", {}).get("win", record.get("music", {}).get("victory", ""))))
	_duck(delta)
	_hero_sounds(delta)


func _duck(delta: float) -> void:
	var music_bus := AudioServer.get_bus_index("Music")
	var base := float(record.get("buses", {}).get("Music", 0.0))
	if _duck_left > 0.0:
		_duck_left -= delta
		AudioServer.set_bus_volume_db(music_bus, base - _duck_db)
	else:
		_duck_db = 0.0
		AudioServer.set_bus_volume_db(music_bus, base)


func _hero_sounds(delta: float) -> void:
	var auto: Dictionary = record.get("auto", {})
	if auto.is_empty():
		return
	if _hero == null or not is_instance_valid(_hero):
		_hero = _find_hero()
		if _hero == null:
			return
	var velocity: Vector2 = _hero.get("velocity") if _hero.get("velocity") != null else Vector2.ZERO
	var topdown := bool(record.get("topdown", false))
	if topdown:
		if bool(auto.get("step", false)) and velocity.length() > 10.0:
			_step_clock += delta
			if _step_clock >= float(record.get("step_every", 0.34)):
				_step_clock = 0.0
				play("step")
		else:
			_step_clock = 0.0
		return
	var on_floor: bool = _hero.is_on_floor() if _hero.has_method("is_on_floor") else true
	if on_floor and not _hero_was_on_floor and bool(auto.get("land", false)):
		play("land")
	var rising := velocity.y < -10.0
	if rising and not _hero_was_rising and _hero_was_on_floor and bool(auto.get("jump", false)):
		play("jump")
	if on_floor and abs(velocity.x) > 10.0 and bool(auto.get("step", false)):
		_step_clock += delta
		if _step_clock >= 0.3:
			_step_clock = 0.0
			play("step")
	else:
		_step_clock = 0.0
	_hero_was_on_floor = on_floor
	_hero_was_rising = rising
