## What the kit's windows share: the records of the installed JSON files, a hidden panel centred on the screen,
## a title in the theme's large font, and the one-letter key that opens a window.
extends RefCounted

const WINDOWS_FILE := "res://ui/windows.json"


## The JSON record of a file of the project; {} when it is missing or holds something else.
static func read_json(path: String) -> Dictionary:
	if not FileAccess.file_exists(path):
		return {}
	var parsed = JSON.parse_string(FileAccess.get_file_as_string(path))
	return parsed if typeof(parsed) == TYPE_DICTIONARY else {}


## The window `id` of ui/windows.json, or `fallback`.
static func window(id: String, fallback: Dictionary) -> Dictionary:
	return read_json(WINDOWS_FILE).get("windows", {}).get(id, fallback)


## A hidden panel holding `content`, centred on the screen with its top left at `offset`, added to `layer`.
static func centred_panel(layer: CanvasLayer, content: Control, offset: Vector2) -> PanelContainer:
	var panel := PanelContainer.new()
	panel.set_anchors_preset(Control.PRESET_CENTER)
	panel.position = offset
	panel.add_child(content)
	layer.add_child(panel)
	panel.visible = false
	return panel


static func title(text: String) -> Label:
	var label := Label.new()
	label.text = text
	label.theme_type_variation = "HeaderLarge"
	return label


## Whether `event` is the press of the window's key (its `key`, else `fallback_key`).
static func opens(event: InputEvent, record: Dictionary, fallback_key: String) -> bool:
	var key := str(record.get("key", fallback_key))
	var press := event as InputEventKey
	if press == null or not press.pressed or press.echo or key.length() != 1:
		return false
	return OS.get_keycode_string(press.keycode) == key
