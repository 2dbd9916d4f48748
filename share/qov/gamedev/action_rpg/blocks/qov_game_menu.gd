## The pause menu and the closing windows (victory, defeat), titled from ui/windows.json. The pause menu opens and
## closes with ui_cancel and stops the game while it is open.
extends CanvasLayer

signal chosen(button)

const KitUi := preload("res://scripts/qov/arpg_window.gd")

var windows := {}
var panel: PanelContainer
var box := VBoxContainer.new()
var open_id := ""


func _ready() -> void:
	layer = 20
	process_mode = Node.PROCESS_MODE_ALWAYS
	windows = KitUi.read_json(KitUi.WINDOWS_FILE).get("windows", {})
	panel = KitUi.centred_panel(self, box, Vector2(-110, -80))
	panel.custom_minimum_size = Vector2(220, 160)


func apply_theme(theme: Theme) -> void:
	panel.theme = theme


func open(id: String) -> void:
	var w: Dictionary = windows.get(id, {"title": id.capitalize(), "buttons": ["Close"]})
	for child in box.get_children():
		child.queue_free()
	box.add_child(KitUi.title(str(w.get("title", ""))))
	for b in w.get("buttons", []):
		var button := Button.new()
		button.text = str(b)
		button.pressed.connect(_on_button.bind(str(b)))
		box.add_child(button)
	open_id = id
	panel.visible = true
	get_tree().paused = id == "pause"


func close() -> void:
	panel.visible = false
	open_id = ""
	get_tree().paused = false


func _on_button(button: String) -> void:
	chosen.emit(button)
	if button == "Resume" or button == "Close":
		close()
	elif button == "Restart" or button == "Try again" or button == "Play again":
		close()
		get_tree().reload_current_scene()
	elif button == "Quit":
		get_tree().quit()


func _unhandled_input(event: InputEvent) -> void:
	if event.is_action_pressed("ui_cancel"):
		if open_id == "pause":
			close()
		elif open_id == "":
			open("pause")
