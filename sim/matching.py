"""Field and label selectors as kubectl sends them (equality forms only, which is
all that describe and cluster-info dump use)."""


def _lookup(obj, dotted):
    cur = obj
    for part in dotted.split("."):
        if not isinstance(cur, dict):
            return ""
        cur = cur.get(part, "")
    return "" if cur is None else str(cur)


def _terms(text):
    for term in filter(None, (t.strip() for t in (text or "").split(","))):
        for op in ("!=", "==", "="):
            if op in term:
                key, value = term.split(op, 1)
                yield key.strip(), op, value.strip()
                break
        else:
            yield term, "exists", ""


def field_matches(obj, selector):
    for key, op, value in _terms(selector):
        actual = _lookup(obj, key)
        if (op == "!=") == (actual == value):
            return False
    return True


def label_matches(obj, selector):
    labels = (obj.get("metadata") or {}).get("labels") or {}
    for key, op, value in _terms(selector):
        if op == "exists":
            if key.startswith("!"):
                if key[1:] in labels:
                    return False
            elif key not in labels:
                return False
        elif (op == "!=") == (labels.get(key) == value):
            return False
    return True
