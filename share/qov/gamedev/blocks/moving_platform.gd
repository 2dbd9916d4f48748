## @qov-block: provides=moving_platform
## A platform that slides or rises on a loop for Godot 4: it travels to `travel` (relative to where it starts) and
## back, pausing at each end. Attach to an AnimatableBody2D so that riders are carried along.
class_name QovMovingPlatform
extends AnimatableBody2D

@export var travel := Vector2(96, 0)
@export var duration := 2.0  # seconds for one way
@export var pause := 0.4

var _tween: Tween


func _ready() -> void:
	sync_to_physics = true
	var start := position
	_tween = create_tween().set_loops().set_process_mode(Tween.TWEEN_PROCESS_PHYSICS)
	_tween.tween_property(self, "position", start + travel, duration).set_trans(Tween.TRANS_SINE)
	_tween.tween_interval(pause)
	_tween.tween_property(self, "position", start, duration).set_trans(Tween.TRANS_SINE)
	_tween.tween_interval(pause)
