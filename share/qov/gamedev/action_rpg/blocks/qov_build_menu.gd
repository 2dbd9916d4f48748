## The gear window (its key from ui/windows.json, B by default): the hero's weapon and its reach, and a charm that
## trades reach for speed.
extends CanvasLayer

const KitUi := preload("res://scripts/qov/arpg_window.gd")

var hero
var window := {"title": "Gear", "key": "B"}
var panel: PanelContainer
var box := VBoxContainer.new()
var base_len := 0.0


func _ready() -> void:
	layer = 15
	process_mode = Node.PROCESS_MODE_ALWAYS
	window = KitUi.window("gear", window)
	panel = KitUi.centred_panel(self, box, Vector2(-120, -80))


func apply_theme(theme: Theme) -> void:
	panel.theme = theme


func toggle() -> void:
	panel.visible = not panel.visible
	if panel.visible:
		_fill()


func _fill() -> void:
	for child in box.get_children():
		child.queue_free()
	box.add_child(KitUi.title(str(window.get("title", "Gear"))))
	if hero == null:
		return
	if base_len <= 0.0:
		base_len = hero.weapon_len
	var weapon := Label.new()
	weapon.text = "Weapon reach: %d" % int(hero.reach())
	box.add_child(weapon)
	var charm := CheckButton.new()
	charm.text = "Swift charm"
	charm.button_pressed = hero.weapon_len < base_len
	charm.toggled.connect(_on_charm)
	box.add_child(charm)


func _on_charm(on: bool) -> void:
	if hero == null:
		return
	hero.weapon_len = base_len * (0.8 if on else 1.0)
	_fill()


func _unhandled_input(event: InputEvent) -> void:
	if KitUi.opens(event, window, "B"):
		toggle()
