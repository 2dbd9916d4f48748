## @qov-block: provides=collectible
## A thing to gather for Godot 4, counted on screen: touching it adds one to the count of its kind and frees it.
## Attach to an Area2D; read the counts from QovCollectible.counts or connect to `collected`.
class_name QovCollectible
extends Area2D

signal collected(kind: String, total: int)

static var counts: Dictionary = {}

@export var kind := "gem"
@export var value := 1


func _ready() -> void:
	body_entered.connect(_on_body_entered)


func _on_body_entered(body: Node2D) -> void:
	if not (body.is_in_group("hero") or body.name == "Hero"):
		return
	counts[kind] = int(counts.get(kind, 0)) + value
	collected.emit(kind, counts[kind])
	set_deferred("monitoring", false)
	queue_free()
