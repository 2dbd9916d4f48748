## QovCinema: the cinema rig for Godot 4. Registered as the autoload QovCinema, it reads the cinema record
## res://cinema.json when the game starts and builds the 2D look from it in every scene, without editing any scene
## file: the ambient tint and the fill light, the key light carried by the hero, practical lights on the objects
## whose names match, distance fog on the far parallax layers, drifting particles, the colour grade with vignette,
## grain and dithering, and the camera's lead, smoothing, vertical dead zone and shake.
##
## Units: energies are Light2D energies; radii, `dx`, `dy` and `lead` are pixels; `core` is the share of the radius
## at full brightness; `flicker` is the share of the key light's energy that wavers; fog `strength` is how far the
## farthest layer sinks into the fog colour; `amount` is particles alive at once and `lifetime` seconds; `smoothing`
## is Camera2D's position smoothing speed (0 is none); `vertical_deadzone` is the drag margin as a share of half the
## screen; `shake` is pixels at full strength.
extends Node

const RECORD_PATH := "res://cinema.json"
const LIGHT_TEXTURE_SIZE := 256

var record: Dictionary = {}

var _scene: Node
var _hero: Node2D
var _camera: Camera2D
var _key: PointLight2D
var _key_energy := 0.0
var _key_flicker := 0.0
var _noise := FastNoiseLite.new()
var _time := 0.0
var _shake_time := 0.0
var _shake_duration := 0.0
var _shake_pixels := 0.0
var _post_material: ShaderMaterial
var _particles: CPUParticles2D

const _POST_SHADER := """
shader_type canvas_item;
uniform sampler2D screen_texture : hint_screen_texture, filter_linear_mipmap;
uniform vec4 tint : source_color = vec4(1.0);
uniform float contrast = 1.0;
uniform float saturation = 1.0;
uniform float lift = 0.0;
uniform float vignette = 0.0;
uniform float grain = 0.0;
uniform float dither_levels = 0.0;
uniform float seed = 0.0;

float hash(vec2 p) {
	return fract(sin(dot(p, vec2(12.9898, 78.233)) + seed) * 43758.5453);
}

void fragment() {
	vec3 c = texture(screen_texture, SCREEN_UV).rgb * tint.rgb;
	float luma = dot(c, vec3(0.299, 0.587, 0.114));
	c = mix(vec3(luma), c, saturation);
	c = (c - 0.5) * contrast + 0.5;
	c = c + lift * (1.0 - c);
	float edge = length(SCREEN_UV - vec2(0.5)) * 1.4142;
	c *= 1.0 - vignette * smoothstep(0.35, 1.0, edge);
	c += (hash(FRAGCOORD.xy) - 0.5) * grain;
	if (dither_levels > 1.0) {
		float threshold = hash(floor(FRAGCOORD.xy)) - 0.5;
		c = floor(c * (dither_levels - 1.0) + 0.5 + threshold) / (dither_levels - 1.0);
	}
	COLOR = vec4(clamp(c, 0.0, 1.0), 1.0);
}
"""

const _FOG_SHADER := """
shader_type canvas_item;
uniform vec4 fog : source_color = vec4(0.5, 0.5, 0.6, 1.0);
uniform float amount = 0.0;

void fragment() {
	vec4 t = COLOR;
	COLOR = vec4(mix(t.rgb, fog.rgb, amount), t.a);
}
"""


func _ready() -> void:
	record = load_record()
	_noise.frequency = 2.0
	if record.is_empty() or str(record.get("dimension", "")) != "2d":
		set_process(false)
		return
	get_tree().node_added.connect(_on_node_added)
	_dress_current_scene.call_deferred()


## The cinema record, or an empty dictionary when the game has none or it cannot be read.
static func load_record() -> Dictionary:
	if not FileAccess.file_exists(RECORD_PATH):
		return {}
	var parsed = JSON.parse_string(FileAccess.get_file_as_string(RECORD_PATH))
	return parsed if parsed is Dictionary else {}


## Shakes the camera for `duration` seconds; `strength` scales the record's `shake` pixels.
func shake(strength := 1.0, duration := 0.2) -> void:
	var camera: Dictionary = record.get("camera", {})
	_shake_pixels = float(camera.get("shake", 0.0)) * strength
	_shake_duration = max(duration, 0.01)
	_shake_time = _shake_duration


func _process(delta: float) -> void:
	_time += delta
	if get_tree().current_scene != _scene:
		_dress_current_scene()
	if _key and _key_flicker > 0.0:
		_key.energy = _key_energy * (1.0 + _key_flicker * _noise.get_noise_1d(_time * 10.0))
	if _post_material:
		_post_material.set_shader_parameter("seed", fmod(_time, 97.0))
	if _particles and is_instance_valid(_particles) and _camera and is_instance_valid(_camera):
		_particles.global_position = _camera.get_screen_center_position()
	_update_camera(delta)


func _dress_current_scene() -> void:
	var scene := get_tree().current_scene
	if scene == null or scene == _scene:
		return
	_scene = scene
	_hero = null
	_camera = null
	_key = null
	_build_ambient(scene)
	_build_post(scene)
	_walk(scene)


func _walk(node: Node) -> void:
	_on_node_added(node)
	for child in node.get_children():
		_walk(child)


func _on_node_added(node: Node) -> void:
	if _scene == null or not (node == _scene or _scene.is_ancestor_of(node)):
		return
	if node.has_meta("qov_cinema"):
		return
	var target := str(record.get("camera", {}).get("target", "Hero"))
	if node is Node2D and node.name == target and _hero == null:
		_dress_hero(node)
	for practical in record.get("light", {}).get("practicals", []):
		if node is Node2D and String(node.name).match(str(practical.get("match", ""))):
			_add_light(node, practical, Vector2.ZERO, 0.0)
	if node is ParallaxLayer or node.get_class() == "Parallax2D":
		_fog_layer(node)


func _color(value, fallback: Color) -> Color:
	var text := str(value) if value != null else ""
	return Color.html(text) if Color.html_is_valid(text) else fallback


func _light_texture(core: float) -> GradientTexture2D:
	var gradient := Gradient.new()
	gradient.set_color(0, Color.WHITE)
	gradient.set_color(1, Color(1, 1, 1, 0))
	if core > 0.0:
		gradient.add_point(clamp(core, 0.0, 0.95), Color.WHITE)
	var texture := GradientTexture2D.new()
	texture.gradient = gradient
	texture.fill = GradientTexture2D.FILL_RADIAL
	texture.fill_from = Vector2(0.5, 0.5)
	texture.fill_to = Vector2(1.0, 0.5)
	texture.width = LIGHT_TEXTURE_SIZE
	texture.height = LIGHT_TEXTURE_SIZE
	return texture


func _add_light(parent: Node2D, spec: Dictionary, offset: Vector2, core: float) -> PointLight2D:
	var light := PointLight2D.new()
	light.set_meta("qov_cinema", true)
	light.color = _color(spec.get("color"), Color.WHITE)
	light.energy = float(spec.get("energy", 1.0))
	light.texture = _light_texture(core)
	light.texture_scale = float(spec.get("radius", 32)) * 2.0 / LIGHT_TEXTURE_SIZE
	light.position = offset
	light.shadow_enabled = false
	parent.add_child.call_deferred(light)
	return light


func _build_ambient(scene: Node) -> void:
	var light: Dictionary = record.get("light", {})
	var tint := CanvasModulate.new()
	tint.set_meta("qov_cinema", true)
	tint.color = _color(light.get("ambient"), Color.WHITE)
	scene.add_child.call_deferred(tint)
	var fill: Dictionary = light.get("fill", {})
	if not fill.is_empty():
		var sky := DirectionalLight2D.new()
		sky.set_meta("qov_cinema", true)
		sky.color = _color(fill.get("color"), Color.WHITE)
		sky.energy = float(fill.get("energy", 0.0))
		sky.blend_mode = Light2D.BLEND_MODE_ADD
		scene.add_child.call_deferred(sky)
	var atmosphere: Dictionary = record.get("atmosphere", {})
	if not atmosphere.is_empty():
		_particles = _make_particles(atmosphere)
		scene.add_child.call_deferred(_particles)


func _make_particles(spec: Dictionary) -> CPUParticles2D:
	var p := CPUParticles2D.new()
	p.set_meta("qov_cinema", true)
	p.amount = max(int(spec.get("amount", 8)), 1)
	p.lifetime = max(float(spec.get("lifetime", 5.0)), 0.1)
	p.color = _color(spec.get("color"), Color.WHITE)
	p.emission_shape = CPUParticles2D.EMISSION_SHAPE_RECTANGLE
	p.emission_rect_extents = get_viewport().get_visible_rect().size * 0.6
	p.preprocess = p.lifetime
	p.local_coords = false
	p.z_index = 10
	match str(spec.get("kind", "motes")):
		"rain":
			p.direction = Vector2(0.2, 1.0)
			p.spread = 2.0
			p.initial_velocity_min = 420.0
			p.initial_velocity_max = 520.0
			p.scale_amount_min = 1.0
			p.scale_amount_max = 2.0
		"leaves":
			p.direction = Vector2(1.0, 0.4)
			p.spread = 30.0
			p.gravity = Vector2(0, 12)
			p.initial_velocity_min = 20.0
			p.initial_velocity_max = 40.0
			p.angular_velocity_min = -90.0
			p.angular_velocity_max = 90.0
			p.scale_amount_min = 2.0
			p.scale_amount_max = 3.0
		"embers":
			p.direction = Vector2(0.0, -1.0)
			p.spread = 25.0
			p.gravity = Vector2(0, -10)
			p.initial_velocity_min = 10.0
			p.initial_velocity_max = 30.0
			p.scale_amount_min = 1.0
			p.scale_amount_max = 2.0
		_:  # motes, dust: slow drift
			p.direction = Vector2(1.0, -0.2)
			p.spread = 180.0
			p.gravity = Vector2.ZERO
			p.initial_velocity_min = 2.0
			p.initial_velocity_max = 8.0
			p.scale_amount_min = 1.0
			p.scale_amount_max = 1.5
	return p


func _build_post(scene: Node) -> void:
	var grade: Dictionary = record.get("grade", {})
	var post: Dictionary = record.get("post", {})
	var shader := Shader.new()
	shader.code = _POST_SHADER
	_post_material = ShaderMaterial.new()
	_post_material.shader = shader
	_post_material.set_shader_parameter("tint", _color(grade.get("tint"), Color.WHITE))
	_post_material.set_shader_parameter("contrast", float(grade.get("contrast", 1.0)))
	_post_material.set_shader_parameter("saturation", float(grade.get("saturation", 1.0)))
	_post_material.set_shader_parameter("lift", float(grade.get("lift", 0.0)))
	_post_material.set_shader_parameter("vignette", float(post.get("vignette", 0.0)))
	_post_material.set_shader_parameter("grain", float(post.get("grain", 0.0)))
	_post_material.set_shader_parameter("dither_levels", float(post.get("dither_levels", 0)))
	var layer := CanvasLayer.new()
	layer.set_meta("qov_cinema", true)
	layer.layer = 100
	var rect := ColorRect.new()
	rect.set_meta("qov_cinema", true)
	rect.material = _post_material
	rect.mouse_filter = Control.MOUSE_FILTER_IGNORE
	rect.set_anchors_preset(Control.PRESET_FULL_RECT)
	layer.add_child(rect)
	scene.add_child.call_deferred(layer)


func _fog_layer(layer: Node) -> void:
	var depth: Dictionary = record.get("depth", {})
	if depth.is_empty():
		return
	var scale := Vector2.ONE
	for property in ["motion_scale", "scroll_scale"]:
		var value = layer.get(property)
		if value is Vector2:
			scale = value
			break
	# The farther the layer (the slower it scrolls), the deeper it sinks into the fog.
	var distance: float = clamp(1.0 - scale.x, 0.0, 1.0)
	if distance <= 0.0:
		return
	var shader := Shader.new()
	shader.code = _FOG_SHADER
	var material := ShaderMaterial.new()
	material.shader = shader
	material.set_shader_parameter("fog", _color(depth.get("fog"), Color.GRAY))
	material.set_shader_parameter("amount", float(depth.get("strength", 0.0)) * distance)
	for child in layer.get_children():
		if child is CanvasItem:
			child.material = material
			child.set_meta("qov_cinema", true)


func _dress_hero(hero: Node2D) -> void:
	_hero = hero
	var key: Dictionary = record.get("light", {}).get("key", {})
	if not key.is_empty():
		var offset := Vector2(float(key.get("dx", 0)), float(key.get("dy", 0)))
		_key = _add_light(hero, key, offset, float(key.get("core", 0.0)))
		_key_energy = _key.energy
		_key_flicker = float(key.get("flicker", 0.0))
	for child in hero.get_children():
		if child is Camera2D:
			_camera = child
	if _camera == null:
		_camera = Camera2D.new()
		_camera.set_meta("qov_cinema", true)
		hero.add_child.call_deferred(_camera)
	var camera: Dictionary = record.get("camera", {})
	var smoothing := float(camera.get("smoothing", 0.0))
	_camera.position_smoothing_enabled = smoothing > 0.0
	_camera.position_smoothing_speed = max(smoothing, 0.01)
	var deadzone := float(camera.get("vertical_deadzone", 0.0))
	_camera.drag_vertical_enabled = deadzone > 0.0
	_camera.drag_top_margin = deadzone
	_camera.drag_bottom_margin = deadzone
	_camera.make_current.call_deferred()


func _update_camera(delta: float) -> void:
	if _camera == null or not is_instance_valid(_camera) or _hero == null or not is_instance_valid(_hero):
		return
	var camera: Dictionary = record.get("camera", {})
	var lead := float(camera.get("lead", 0))
	var moving := 0.0
	var velocity = _hero.get("velocity")
	if velocity is Vector2:
		moving = signf(velocity.x)
	var target_x := lead * moving
	var offset := _camera.offset
	offset.x = move_toward(offset.x, target_x, max(lead, 1.0) * 4.0 * delta)
	offset.y = 0.0
	if _shake_time > 0.0:
		_shake_time = max(_shake_time - delta, 0.0)
		var left := _shake_time / _shake_duration
		offset += Vector2(randf_range(-1.0, 1.0), randf_range(-1.0, 1.0)) * _shake_pixels * left
	_camera.offset = offset
