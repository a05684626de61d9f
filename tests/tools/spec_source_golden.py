#!/usr/bin/python3
"""Writes the golden grilling sources that core/tests/spec_source checks byte for byte.

Each Grilling below is plain data. The script writes its grilling source and source hash on its
own, without calling Tarnwick, so that the C++ writer is compared with an independent reading of
the format:

- the source is one compact JSON object with the members grillingTitle, briefTitle, briefBody,
  questions and outcome, in that order;
- a question is an object with number, turn, threadTitle, questionBody, selectedAnswer and
  resolvedUnderstanding, in that order, null for an absent optional;
- strings escape only '"', '\\' and the characters below U+0020 (\\b \\t \\n \\f \\r short, the
  others as \\u00 and two lower-case hex digits); everything else is written as UTF-8;
- the source hash is the SHA-256 of the source bytes in lower-case hex.

Outputs, in core/tests/spec_source/golden/: <name>.json (the exact bytes, no newline at the end)
and <name>.sha256 (the 64 hex digits and a newline), for the names "simple" and "rich".

Regenerate, from the repository root, after changing the data here (and the same Grillings in
core/tests/spec_source/golden_test.cpp):

    /usr/bin/python3 tests/tools/spec_source_golden.py
"""

import hashlib
import pathlib

OUT = pathlib.Path(__file__).resolve().parents[2] / "core" / "tests" / "spec_source" / "golden"

# The White_Space property.
WHITE_SPACE = set(
    [chr(c) for c in range(0x09, 0x0E)]
    + ["\u0020", "\u0085", "\u00a0", "\u1680"]
    + [chr(c) for c in range(0x2000, 0x200B)]
    + ["\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
)

SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f",
                 "\r": "\\r"}

# A Grilling as the source reads it. A thread: (title, superseded, understanding or None when
# Open, questions). A question: (number, turn, body, superseded, answers as {id: body}, selected
# id or None). Answer ids only link a selection to its answer; they are not written.
SIMPLE = {
    "brief_title": "Release checklist",
    "brief_body": "Write down what a release needs.",
    # Blank as Unicode has it: the Brief's title stands in.
    "generated_title": " \u3000\u2028\t",
    "threads": [
        ("Scope", False, "Only the desktop build.", [
            (1, 1, "Which platforms ship?", False, {"a1": "Linux only."}, "a1"),
        ]),
    ],
    "outcome": "Ship the Linux build.",
}

RICH = {
    "brief_title": "Storage plan",
    "brief_body": "Decide where \"drafts\" live.\tTabs, \u0001, \u007f, a/slash, d\u00e9j\u00e0 vu "
                  "\U0001F600",
    # Written as stored, surrounding spaces included.
    "generated_title": "  Storage \u201cplan\u201d  ",
    "threads": [
        ("Where \"drafts\" live", False, "In the repo\\docs.\tTabbed.", [
            (1, 1, "Where do drafts live?", False, {"a1": "In git", "a2": "In the wiki"}, "a2"),
            (4, 2, "Which folder?\nPick one.", False, {"a3": "docs/"}, "a3"),
            (6, 3, "A later question, replaced", True, {}, None),
        ]),
        # Superseded: absent with its live question, and its Open state is ignored.
        ("Owners", True, None, [
            (2, 1, "Who owns drafts?", False, {"a4": "Ada"}, "a4"),
        ]),
        ("Retention \u0001\u001f\u007f", False, "Keep 30 days\r\n\f\b", [
            (3, 1, "How long?", False, {"a5": "30 days"}, "not-an-answer"),
            (9007199254740993, 2, "Anything else \u2014 \u00abnon-ASCII\u00bb \u2028 line?", False,
             {"a6": "No"}, None),
        ]),
    ],
    "outcome": "Use git.\n\n\"Quoted\" \\ path \u2014 done \u2713",
}


def is_blank(text):
    return all(c in WHITE_SPACE for c in text)


def string(text):
    out = ['"']
    for c in text:
        if c in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[c])
        elif ord(c) < 0x20:
            out.append("\\u00%02x" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def optional(text):
    return "null" if text is None else string(text)


def decisions(grilling):
    found = []
    for title, thread_superseded, understanding, questions in grilling["threads"]:
        if thread_superseded:
            continue
        live = [q for q in questions if not q[3]]
        last = live[-1] if live and understanding is not None else None
        for question in live:
            number, turn, body, _, answers, selected = question
            found.append({
                "number": number,
                "turn": turn,
                "threadTitle": title,
                "questionBody": body,
                "selectedAnswer": answers.get(selected) if selected is not None else None,
                "resolvedUnderstanding": understanding if question is last else None,
            })
    # sorted() is stable.
    return sorted(found, key=lambda d: (d["number"], d["turn"]))


def source(grilling):
    generated = grilling["generated_title"]
    title = generated if generated is not None and not is_blank(generated) else \
        grilling["brief_title"]
    questions = ",".join(
        "{" + ",".join([
            '"number":%d' % d["number"],
            '"turn":%d' % d["turn"],
            '"threadTitle":' + string(d["threadTitle"]),
            '"questionBody":' + string(d["questionBody"]),
            '"selectedAnswer":' + optional(d["selectedAnswer"]),
            '"resolvedUnderstanding":' + optional(d["resolvedUnderstanding"]),
        ]) + "}"
        for d in decisions(grilling))
    text = ("{" + ",".join([
        '"grillingTitle":' + string(title),
        '"briefTitle":' + string(grilling["brief_title"]),
        '"briefBody":' + string(grilling["brief_body"]),
        '"questions":[' + questions + "]",
        '"outcome":' + string(grilling["outcome"]),
    ]) + "}")
    return text.encode("utf-8")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, grilling in (("simple", SIMPLE), ("rich", RICH)):
        data = source(grilling)
        (OUT / (name + ".json")).write_bytes(data)
        (OUT / (name + ".sha256")).write_bytes((hashlib.sha256(data).hexdigest() + "\n").encode())


if __name__ == "__main__":
    main()
