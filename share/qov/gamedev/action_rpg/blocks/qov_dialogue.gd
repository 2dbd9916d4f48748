## The spoken lines of dialogue/lines.json, one at a time in a box at the bottom: the speaker's name and portrait,
## then the text. ui_accept goes on; with `auto_seconds` above 0 (the autopilot's runs) each line goes on by itself.
extends CanvasLayer

signal finished(section)

const KitUi := preload("res://scripts/qov/arpg_window.gd")
const LINES_FILE := "res://dialogue/lines.json"

var lines := {}
var queue: Array = []
var section := ""
var auto_seconds := 0.0
var shown_for := 0.0
var panel := PanelContainer.new()
var row := HBoxContainer.new()
var portrait := TextureRect.new()
var who := Label.new()
var text := Label.new()


func _ready() -> void:
	layer = 10
	process_mode = Node.PROCESS_MODE_ALWAYS
	lines = KitUi.read_json(LINES_FILE)
	panel.set_anchors_preset(Control.PRESET_CENTER_BOTTOM)
	panel.position = Vector2(-280, -96)
	panel.custom_minimum_size = Vector2(560, 84)
	portrait.custom_minimum_size = Vector2(64, 64)
	portrait.expand_mode = TextureRect.EXPAND_IGNORE_SIZE
	portrait.stretch_mode = TextureRect.STRETCH_KEEP_ASPECT_CENTERED
	var words := VBoxContainer.new()
	text.autowrap_mode = TextServer.AUTOWRAP_WORD_SMART
	text.custom_minimum_size = Vector2(460, 0)
	words.add_child(who)
	words.add_child(text)
	row.add_child(portrait)
	row.add_child(words)
	panel.add_child(row)
	add_child(panel)
	panel.visible = false


func apply_theme(theme: Theme) -> void:
	panel.theme = theme


## Plays the lines of a section ("intro", "boss", "victory", "defeat"), or of level `index` for "levels".
func say(part_name: String, index := -1) -> void:
	var part = lines.get(part_name, [])
	if part_name == "levels":
		part = part[index] if index >= 0 and index < part.size() else []
	queue = part.duplicate() if typeof(part) == TYPE_ARRAY else []
	section = part_name
	_next()


func speaking() -> bool:
	return panel.visible


func _next() -> void:
	if queue.is_empty():
		panel.visible = false
		finished.emit(section)
		return
	var line: Dictionary = queue.pop_front()
	var speaker: Dictionary = lines.get("speakers", {}).get(str(line.get("who", "")), {})
	who.text = str(speaker.get("name", ""))
	text.text = str(line.get("text", ""))
	var picture = speaker.get("portrait")
	portrait.texture = load(str(picture)) if picture != null and ResourceLoader.exists(str(picture)) else null
	portrait.visible = portrait.texture != null
	shown_for = 0.0
	panel.visible = true


func _process(delta: float) -> void:
	if not panel.visible:
		return
	shown_for += delta
	if auto_seconds > 0.0 and shown_for >= auto_seconds:
		_next()


func _unhandled_input(event: InputEvent) -> void:
	if panel.visible and event.is_action_pressed("ui_accept"):
		get_viewport().set_input_as_handled()
		_next()
