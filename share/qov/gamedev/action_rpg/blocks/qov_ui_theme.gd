## The game's interface theme: ui/qov_theme.json (written by the installer) made into a Godot Theme: the font
## families with their fallbacks, the palette, and the painted panel when the game has one.
extends RefCounted

const KitUi := preload("res://scripts/qov/arpg_window.gd")
const THEME_FILE := "res://ui/qov_theme.json"


static func font_of(entry: Dictionary) -> SystemFont:
	var font := SystemFont.new()
	font.font_names = PackedStringArray([str(entry.get("family", "")), str(entry.get("fallback", "sans-serif"))])
	return font


static func build() -> Theme:
	var record := KitUi.read_json(THEME_FILE)
	var theme := Theme.new()
	var fonts: Dictionary = record.get("fonts", {})
	var palette: Dictionary = record.get("palette", {})
	if fonts.has("body"):
		theme.default_font = font_of(fonts["body"])
		theme.default_font_size = int(fonts["body"].get("size", 16))
	if fonts.has("title"):
		theme.set_font("font", "HeaderLarge", font_of(fonts["title"]))
		theme.set_font_size("font_size", "HeaderLarge", int(fonts["title"].get("size", 26)))
		theme.set_type_variation("HeaderLarge", "Label")
	var text := Color(str(palette.get("text", "#F1E9D6")))
	var accent := Color(str(palette.get("accent", "#E0B15A")))
	for kind in ["Label", "Button"]:
		theme.set_color("font_color", kind, text)
	theme.set_color("font_hover_color", "Button", accent)
	var panel := StyleBoxFlat.new()
	panel.bg_color = Color(str(palette.get("panel", "#23302A")))
	panel.border_color = accent
	panel.set_border_width_all(2)
	panel.set_corner_radius_all(6)
	panel.set_content_margin_all(12)
	var painted = record.get("panels")
	if typeof(painted) == TYPE_DICTIONARY and ResourceLoader.exists(str(painted.get("panel", ""))):
		var box := StyleBoxTexture.new()
		box.texture = load(str(painted["panel"]))
		box.set_texture_margin_all(24)
		box.set_content_margin_all(16)
		theme.set_stylebox("panel", "PanelContainer", box)
	else:
		theme.set_stylebox("panel", "PanelContainer", panel)
	return theme
