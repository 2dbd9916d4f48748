## The skills window (its key from ui/windows.json, K by default): the hero's three skills, whirl, dash and mend,
## each with its painted icon when the game has one, switched on and off.
extends CanvasLayer

signal changed(skill, on)

const KitUi := preload("res://scripts/qov/arpg_window.gd")
const ICONS := {"whirl": "icon_whirl", "dash": "icon_dash", "mend": "icon_mend"}

var hero
var window := {"title": "Skills", "key": "K"}
var panel: PanelContainer
var box := VBoxContainer.new()


func _ready() -> void:
	layer = 15
	process_mode = Node.PROCESS_MODE_ALWAYS
	window = KitUi.window("skills", window)
	panel = KitUi.centred_panel(self, box, Vector2(-120, -90))


func apply_theme(theme: Theme) -> void:
	panel.theme = theme


func toggle() -> void:
	panel.visible = not panel.visible
	if panel.visible:
		_fill()


func _fill() -> void:
	for child in box.get_children():
		child.queue_free()
	box.add_child(KitUi.title(str(window.get("title", "Skills"))))
	for skill in ICONS:
		var line := HBoxContainer.new()
		var icon := TextureRect.new()
		icon.custom_minimum_size = Vector2(32, 32)
		icon.expand_mode = TextureRect.EXPAND_IGNORE_SIZE
		var path := "res://art_ui/%s.png" % ICONS[skill]
		if ResourceLoader.exists(path):
			icon.texture = load(path)
		var check := CheckButton.new()
		check.text = skill.capitalize()
		check.button_pressed = hero != null and hero.skills.get(skill, false)
		check.toggled.connect(_on_toggled.bind(skill))
		line.add_child(icon)
		line.add_child(check)
		box.add_child(line)


func _on_toggled(on: bool, skill: String) -> void:
	if hero != null:
		hero.skills[skill] = on
	changed.emit(skill, on)


func _unhandled_input(event: InputEvent) -> void:
	if KitUi.opens(event, window, "K"):
		toggle()
