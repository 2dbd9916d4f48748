## The heads-up display: the hero's health, the room's title as the hero enters, and the boss's health once the
## fight begins.
extends CanvasLayer

var hero
var boss
var title_label := Label.new()
var title_left := 0.0
var bars := Control.new()


func _ready() -> void:
	layer = 5
	bars.set_anchors_preset(Control.PRESET_FULL_RECT)
	bars.mouse_filter = Control.MOUSE_FILTER_IGNORE
	bars.draw.connect(_draw_bars)
	add_child(bars)
	title_label.horizontal_alignment = HORIZONTAL_ALIGNMENT_CENTER
	title_label.set_anchors_preset(Control.PRESET_CENTER_TOP)
	title_label.position = Vector2(-160, 24)
	title_label.size = Vector2(320, 32)
	add_child(title_label)


func apply_theme(theme: Theme) -> void:
	title_label.theme = theme


func show_title(text: String) -> void:
	title_label.text = text
	title_left = 2.5 if text != "" else 0.0
	title_label.modulate.a = 1.0


func _process(delta: float) -> void:
	title_left = maxf(title_left - delta, 0.0)
	title_label.modulate.a = clampf(title_left, 0.0, 1.0)
	bars.queue_redraw()


func _draw_bars() -> void:
	if hero != null and is_instance_valid(hero):
		_bar(Vector2(12, 12), 120.0, hero.hp / hero.max_hp, Color(0.85, 0.25, 0.2))
	if boss != null and is_instance_valid(boss) and boss.hp < boss.max_hp:
		_bar(Vector2(170, 336), 300.0, boss.hp / boss.max_hp, Color(0.6, 0.15, 0.25))


func _bar(at: Vector2, width: float, share: float, colour: Color) -> void:
	bars.draw_rect(Rect2(at, Vector2(width, 8)), Color(0, 0, 0, 0.6))
	bars.draw_rect(Rect2(at, Vector2(width * clampf(share, 0.0, 1.0), 8)), colour)
