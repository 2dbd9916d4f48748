"""The design card's reading of a sentence, written with Python's re and unicodedata from the same patterns, for the
differential tests and the benchmark. Reads {"mechanics": {...}, "sentences": [...]} on stdin and prints, for each
sentence, what the C++ functions must give."""
import json
import re
import sys
import unicodedata

NUM = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9, "ten": 10,
       "bir": 1, "iki": 2, "uc": 3, "dort": 4, "bes": 5, "alti": 6, "yedi": 7, "sekiz": 8, "dokuz": 9, "on": 10}
N = r"(\d{1,2}|" + "|".join(NUM) + ")"
BOSS_WORDS = ["boss", "dragon", "king", "queen", "lord", "giant", "titan", "guardian", "warden", "golem", "hydra",
              "witch", "sorcerer", "beast", "kraken", "ejderha", "kral", "kralice", "cadi", "buyucu", "dev"]
B = "(?:" + "|".join(BOSS_WORDS) + ")"
TWO = re.compile(r"\b" + N + r"\s+(worlds?|zones?|areas?|acts?|chapters?|dunya\w*)\s*(?:,|with|of|x|each with|each having|ve)?\s*\b"
                 + N + r"\s+(levels?|stages?|bolum\w*|asama\w*)")
ONE = re.compile(r"\b" + N + r"[\s-]+(levels?|stages?|bolum\w*)")
BOSS1 = re.compile(r"(?:the|a|an)\s+((?:[a-z-]+\s){0,2}" + B + r")\b")
BOSS2 = re.compile(r"\b((?:[a-z-]+\s)?" + B + r")\b")
AS_BOSS = re.compile(r"(?:^|[,.;:]\s*|\b(?:and|then)\s+)(?:the\s+|a\s+|an\s+)?((?:[a-z'-]+\s){0,2}[a-z'-]+)\s+(?:\w+\s+){0,2}"
                     r"as\s+(?:the\s+|a\s+)?(?:final\s+)?boss\b")
BOSS_IS = re.compile(r"\bboss\s*(?:is|:|-)\s*(?:the\s+|a\s+|an\s+)?((?:[a-z'-]+\s?){1,3})")
VERBS = [re.compile(r"\b(?:" + v + r")\s+(?!through\b|past\b|off\b|their\b|his\b|her\b)(?:the\s+|a\s+|an\s+)?((?:[a-z'-]+\s?){1,3})")
         for v in ("faces?|facing|defeats?|slays?|confronts?|against|battles?", "fights?|fighting|hunts?")]
LINKING = {"the", "a", "an", "waits", "awaits", "stands", "lurks", "sits", "rules", "appears", "is", "comes", "serves",
           "acts", "rises", "sleeps", "hides", "returns"}
STOPS = ["at", "in", "on", "and", "to", "with", "of", "who", "boss", "for", "before", "while"]
KINDS = [("fps", ["fps", "first[ -]person shooter", "first[ -]person", "birinci sahis"]),
         ("tps", ["tps", "third[ -]person shooter", "third[ -]person", "over the shoulder", "ucuncu sahis"]),
         ("racing", ["racing", "racer", "race", "kart", r"yaris\w*"]),
         ("puzzle", ["puzzle", "sokoban", "bulmaca"]),
         ("strategy", ["strategy", "rts", "tower defen[cs]e", "strateji"]),
         ("shooter", ["shooter", "shooting", "nisanci"]),
         ("survival", ["survival", "hayatta kalma"]),
         ("horror", ["horror", "korku"]),
         ("open_world", ["open[ -]world", "acik dunya"]),
         ("3d", ["3d", "3 d", "three[ -]dimensional", "realistic"])]
KIND_RES = [(k, re.compile(r"\b(?:" + "|".join(w) + r")\b")) for k, w in KINDS]
PLATFORM = re.compile(r"\b(platformer|platforming|platform game|side[ -]scroll\w*|jump ?n ?run|metroidvania)\b")
THREE_D = re.compile(r"\b(3d|first[ -]person|third[ -]person)\b")
THROUGH = re.compile(r"\b(?:across|through|via|inside|in)\s+((?:the\s+)?[^.;:]+)", re.I)
DEST = re.compile(r"\b(?:to|toward|towards|reach(?:es|ing)?)\s+(?:the\s+)?((?:[A-Z][\w'-]*\s?){1,4})")
ASK = re.compile(r"\b(design the game|game design|let'?s design|oyunu tasarla\w*|oyun tasarim\w*)\b", re.I)
EDIT = re.compile(r"\b(add|another|new|extra)\b[^.?!]{0,20}\blevels?\b|\b(change|rework|redesign|edit|modify|update)\b"
                  r"[^.?!]{0,25}\b(level|boss|hero|enemies)\b|\byeni bolum\w*|\bbolum\w* ekle\w*|"
                  r"\bbolum\w*[^.?!]{0,15}\b(degistir|duzenle|guncelle)\w*", re.I)
ADD_N = re.compile(r"\b(add|ekle)\w*\s+(\d{1,2}|" + "|".join(NUM) + r")\b|\b(\d{1,2}|" + "|".join(NUM)
                   + r")\s+(new|more|yeni)\b", re.I)
ADD_LEVEL = re.compile(r"\b(add|another|new|extra)\b[^.?!]{0,20}\blevels?\b|yeni bolum|bolum\w* ekle")


def fold(s):
    if not s:
        return ""
    s = unicodedata.normalize("NFKD", s.replace("\u0131", "i"))
    return s.encode("ascii", "ignore").decode("ascii").lower()


def n_of(s):
    if s and s.isdecimal():
        return int(s)
    return NUM.get(s, 0)


def givens(sentence, mechanics):
    t = fold(sentence)
    g = {"levels": None, "stages": None, "boss": None, "hero_moves": [], "enemies": []}
    m = TWO.search(t)
    if m:
        g["levels"], g["stages"] = n_of(m.group(1)), n_of(m.group(3))
    else:
        m = ONE.search(t)
        if m:
            g["levels"] = n_of(m.group(1))
    m = BOSS1.search(t) or BOSS2.search(t)
    if m:
        name = re.sub(r"\s+boss$", "", m.group(1).strip()).strip()
        g["boss"] = name.title() if name and name != "boss" else "a boss"
    for mid, row in mechanics.items():
        if row["kind"] == "move" and mid not in ("run", "jump") and any(w in t for w in row.get("words", [])):
            g["hero_moves"].append(mid)
    for mid, row in mechanics.items():
        if row["kind"] == "enemy" and mid != "boss" and any(w in t for w in row.get("words", [])):
            g["enemies"].append(mid)
    return g


def arpg_boss(sentence):
    f = fold(sentence)
    raw = ""
    m = AS_BOSS.search(f) or BOSS_IS.search(f)
    if m:
        raw = " ".join(w for w in m.group(1).split() if w not in LINKING)[:40].strip()
    for verb in VERBS:
        if raw:
            break
        found = list(verb.finditer(f))
        if not found:
            continue
        words = []
        for w in found[-1].group(1).split():
            if w in STOPS:
                break
            words.append(w)
        raw = " ".join(words[:3]).strip()
    return raw


def places(sentence):
    out = []
    m = THROUGH.search(sentence)
    if m:
        for piece in re.split(r",|\band\b|\bthen\b", m.group(1)):
            piece = re.sub(r"^\s*(?:the|a|an)\s+", "", piece.strip(), count=1, flags=re.I).strip()
            piece = re.split(r"\s+(?:to|toward|towards|until|before|with|while)\s+", piece, maxsplit=1)[0].strip()
            if piece and len(piece) <= 40 and len(piece.split()) <= 4:
                out.append(piece)
    d = DEST.search(sentence)
    return [out[:6], d.group(1).strip() if d else ""]


def kind(sentence):
    """generic_kind without a canon."""
    text = fold(sentence + " " + " ".join(["", "", "", ""]))
    k = next((k for k, r in KIND_RES if r.search(text)), "")
    is_3d = k in ("fps", "tps", "3d") or bool(THREE_D.search(text))
    if PLATFORM.search(text) and not is_3d:
        return ""
    if is_3d and not k:
        k = "3d"
    return k


def design_change(prompt):
    t = fold(prompt)
    if not EDIT.search(t):
        return [False, 0]
    m = ADD_N.search(t)
    count = n_of(m.group(2) if m.group(2) is not None else m.group(3)) if m else 0
    if count:
        return [True, count]
    return [True, 1 if ADD_LEVEL.search(t) else 0]


def arpg_boss_name(sentence, g):
    raw = arpg_boss(sentence)
    if raw:
        return "The " + raw.title()
    return g["boss"] if g["boss"] and g["boss"] != "a boss" else "The Guardian"


def read(sentence, mechanics):
    g = givens(sentence, mechanics)
    return {"fold": fold(sentence), "givens": g, "arpg_boss": arpg_boss_name(sentence, g),
            "places": places(sentence), "kind": kind(sentence), "asks_for_design": bool(ASK.search(fold(sentence))),
            "asks_for_design_change": design_change(sentence)}


if __name__ == "__main__":
    data = json.load(sys.stdin)
    print(json.dumps([read(s, data["mechanics"]) for s in data["sentences"]]))
