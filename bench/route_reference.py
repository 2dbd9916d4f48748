"""The router's folding, keyword hits, entity matching and module scoring, written plainly in Python.

Used two ways: as the oracle of the router's differential test (JSON in on stdin, JSON out), and as the
comparison point of the routing benchmark (bench/route_bench.sh). The module table comes in with the input,
as `qov-server call core.assistant.modules MODULES` prints it.
"""
import json
import re
import sys
import time

_FOLD = str.maketrans("çğıöşüâîû", "cgiosuaiu")
_TOKEN = re.compile(r"[a-z0-9.]+")
_SUFFIXES = frozenset(
    "a e i k m n s u "
    "ci cu da de ed es im in ki la le na ne ni nu si su ta te um un ya ye yi yu "
    "dan den imi ina ine ing ini lar ler lik luk nin nun tan ten umu una une unu yla yle "
    "lari leri sina sine sini sunu "
    "larda larin lerde lerin sinde siyla siyle sunda "
    "lardan larina larini lerden lerine lerini".split())
_ENTITY_MIN_LEN = 4
_ENTITY_STOP = frozenset(["test", "demo", "app", "web", "not", "yeni", "proje", "project", "oyun", "game", "qov",
                          "site", "deneme", "edittest"])


def _norm(text):
    return text.replace("I", "ı").replace("İ", "i").lower().translate(_FOLD)


def _tokens(text):
    out = []
    for run in _TOKEN.findall(_norm(text)):
        run = run.strip(".")
        if run:
            out.append(run)
    return out


def _hit(keyword, tokens, folded_text):
    kw = _norm(keyword)
    if not kw:
        return False
    if " " in kw:
        return re.search(r"(?<![a-z0-9])" + re.escape(kw) + r"(?![a-z0-9])", folded_text) is not None
    for tok in tokens:
        if tok == kw:
            return True
        if len(kw) >= 3 and tok.startswith(kw) and tok[len(kw):] in _SUFFIXES:
            return True
    return False


def _names(ent):
    return [n for n in [ent.get("name"), *(ent.get("aliases") or [])] if n]


def _matched_name(ent, folded):
    words = folded.split()
    best = None
    for name in _names(ent):
        toks = _tokens(name)
        fname = " ".join(toks)
        if len(fname) < _ENTITY_MIN_LEN or fname in _ENTITY_STOP:
            continue
        if len(toks) == 1:
            tok = toks[0]
            occurs = any(w == tok or (w.startswith(tok) and w[len(tok):] in _SUFFIXES) for w in words)
        else:
            occurs = re.search(r"(?<![a-z0-9])" + re.escape(fname) + r"(?![a-z0-9])", folded) is not None
        if occurs and (best is None or len(fname) > len(best)):
            best = fname
    return best


def find_entity(prompt, entities):
    if not entities:
        return None
    folded = " ".join(_tokens(prompt))
    best, best_name = None, None
    for ent in entities:
        m = _matched_name(ent, folded)
        if m is None:
            continue
        if best is None or len(m) > len(best_name):
            best, best_name = ent, m
    return best


def find_entities(prompt, entities):
    best = find_entity(prompt, entities)
    if best is None:
        return []
    folded = " ".join(_tokens(prompt))
    target = _matched_name(best, folded)
    return [e for e in entities if any(" ".join(_tokens(n)) == target for n in _names(e))]


def score(modules, prompt, context_module=None, project_type=None, entity_module=None):
    text = " ".join(_tokens(prompt))
    tokens = text.split()
    ptype = (project_type or "").lower()
    rows = []
    for pos, m in enumerate(modules):
        matched = [k for k in m["keywords"] if _hit(k, tokens, text)]
        s = float(len(matched))
        if context_module == m["id"]:
            s += 0.5
        if ptype and ptype in m["project_types"]:
            s += 1.0
        if entity_module == m["id"]:
            s += 1.0
        rows.append((-s, pos, {"id": m["id"], "label": m["label"], "icon": m["icon"], "score": s,
                               "matched": matched}))
    rows.sort(key=lambda r: (r[0], r[1]))
    return [r[2] for r in rows]


def route(modules, prompt, entities):
    """What the benchmark times: the entity, then the scores with the entity's module."""
    ent = find_entity(prompt, entities)
    return ent, score(modules, prompt, entity_module=(ent or {}).get("module"))


def main():
    data = json.load(sys.stdin)
    modules = data["modules"]
    if data.get("mode") == "bench":
        prompts, entities = data["prompts"][:int(data.get("limit", len(data["prompts"])))], data["entities"]
        start = time.perf_counter()
        for p in prompts:
            route(modules, p, entities)
        elapsed = time.perf_counter() - start
        json.dump({"prompts": len(prompts), "seconds": elapsed}, sys.stdout)
        return
    out = []
    for case in data["cases"]:
        prompt, entities = case["prompt"], case.get("entities")
        out.append({
            "norm": _norm(prompt),
            "tokens": _tokens(prompt),
            "score": score(modules, prompt, case.get("context_module"), case.get("project_type"),
                           case.get("entity_module")),
            "entity": find_entity(prompt, entities),
            "entities": find_entities(prompt, entities),
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
