#!/usr/bin/python3
"""Writes small hand-made LuxTts front-end resources into a folder, with broken variants.

    make_luxtts_g2p_resources.py <folder>

<folder>/good/ holds the two resource files under their installed names; the other files are
variants the loading tests read one at a time. The lexicon is a raw DEFLATE stream (no zlib or
gzip wrapper). Pronunciations are made up for the rules they exercise, not real ones.
"""

import json
import os
import sys
import zlib

# word, mid, final, unstr, vowel, pause, start, rvar (trailing empty fields may be left out)
LEXICON = [
    ("cat", "kˈæt0"),  # replaced by the later line
    ("hello", "həlˈoʊ"),
    ("world", "wˈɜːld", "wˈɜːɫd"),
    ("cat", "kˈæt"),
    ("dog", "dˈɔɡ"),
    ("bus", "bˈʌs"),
    ("bush", "bˈʊʃ"),
    ("garage", "ɡɚɹˈɑːʒ"),
    ("Nice", "nˈiːs"),
    ("nice", "nˈaɪs"),
    ("for", "fˈɔː", "fˈɔːɹ", "fɔː", "fˈɔːɹ"),
    ("at", "ˈæt", "", "ət", "ˈæɾ"),
    ("an", "ˈæn", "", "ən"),
    ("a", "ɐ"),
    ("so", "sˌoʊ", "sˈoʊː", "", "", "", "sˈoʊ"),
    ("then", "ðɛn", "", "", "", "ðˈɛnʔ"),
    ("the", "ðə", "", "", "ði", "", "", "ðɚ"),
    ("red", "ɹˈɛd"),
    ("apple", "ˈæpəl"),
    ("read", "ɹˈiːd"),
    ("record", "ɹˈɛkɚd"),
    ("uses", "jˈuːsɪz"),
    ("books", "bˈʊks"),
    ("we", "wiː"),
    ("i", "ˈaɪ"),
    ("will", "wɪl"),
    ("not", "nˈɑːt"),
    ("to", "tə"),
    ("he", "hiː"),
    ("it", "ɪt"),
    ("had", "hæd"),
    ("and", "ænd"),
    ("but", "bʌt"),
    ("they", "ðeɪ"),
    ("came", "kˈeɪm"),
    ("went", "wˈɛnt"),
    ("home", "hˈoʊm"),
    ("well", "wˈɛl"),
    ("known", "nˈoʊn"),
    ("well-known", "wˈɛlnˈoʊn"),
    ("fact", "fˈækt"),
    ("in", "ɪn"),
    ("as", "æz"),
    ("of", "ʌv"),
    ("course", "kˈɔːɹs"),
    ("new", "nˈuː"),
    ("york", "jˈɔːɹk"),
    ("thank", "θˈæŋk"),
    ("you", "juː"),
    ("example", "ɛɡzˈæmpəl"),
    ("com", "kˈɑːm"),
    ("wow", "wˈaʊ"),
    ("great", "ɡɹˈeɪt"),
    ("yes", "jˈɛs"),
    ("no", "nˈoʊ"),
    ("don't", "dˈoʊnt"),
    ("won't", "wˈoʊnt"),
    ("he'll", "hiːl"),
    ("parser", "pˈɑːɹsɚ"),
    ("value", "vˈæljuː"),
    ("foo", "fˈuː"),
    ("bar", "bˈɑːɹ"),
    ("nasa", "nˈæsə"),
    ("co-op", "kˈoʊˌɑːp"),
    ("seven", "sˈɛvən", "", "", "", "", "", "", "ignored", "fields"),
]

AUX = {
    "phrases": {
        "of course": {"mid": "əvkˈɔːɹs", "start": "ʌvkˈɔːɹs", "startcap": "ˈʌvkɔːɹs"},
        "as well as": {"mid": "ɐzwˈɛlɐz"},
        "as well": {"mid": "ɐzwˈɛl", "final": "ɐzwˈɛɫ"},
        "in fact": {"start": "ɪnfˈækt", "flags": ["$atend"]},
        "thank you": {"final": "θˈæŋkjuː", "start": "θˈæŋkju"},
        "new york": {"mid": "nuːjˈɔːɹk", "midcap": "nˌuːjˈɔːɹk", "vowel": "nuːjˈɔːɹkV", "r": "nuːjˈɔːɹkR"},
        "the  apple": {"mid": "ðiːˈæpəl", "flags": "not a list"},
        "at home": {"mid": 5, "final": "ətˈhoʊm", "flags": ["$atend", 3]},
    },
    "homographs": {
        "read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"},
        "record": {"verb": "ɹɪkˈɔːɹd", "noun": "ɹˈɛkɚd"},
        "uses": {"verb": "jˈuːzɪz", "noun": "jˈuːsɪz"},
    },
    "flag_sets": {
        "verbf": ["to", "will", "i"],
        "verbsf": ["he", "it"],
        "nounf": ["the", "a"],
        "pastf": ["had"],
        "verbextend": ["not"],
        "pause": ["and"],
        "brk": ["but"],
        "allcaps": ["nasa", "it"],
        "abbrev": ["it"],
        "unread": ["anything"],
    },
    "letters": {
        "a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "h": "ˈeɪtʃ", "i": "ˈaɪ", "k": "kˈeɪ", "l": "ˈɛl",
        "m": "ˈɛm", "n": "ˈɛn", "p": "pˈiː", "r": "ˈɑːɹ", "s": "ˈɛs", "t": "tˈiː", "u": "jˈuː",
        "x": "ˈɛks", "z": "zˈiː", "g": "dʒˈiː", "o": "ˈoʊ", "e": "ˈiː", "f": "ˈɛf", "v": "vˈiː",
        "w": "dˈʌbəljˌuː", "y": "wˈaɪ", "d": "dˈiː",
    },
}


def raw_deflate(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def lexicon_text() -> bytes:
    lines = ["\t".join(fields) for fields in LEXICON]
    # A line without a tab and an empty line are skipped.
    lines.insert(3, "notabhere")
    lines.insert(5, "")
    return ("\n".join(lines) + "\n").encode("utf-8")


def write(path: str, data: bytes) -> None:
    with open(path, "wb") as out:
        out.write(data)


def aux_json(aux) -> bytes:
    return json.dumps(aux, ensure_ascii=False).encode("utf-8")


def main() -> None:
    root = sys.argv[1]
    good = os.path.join(root, "good")
    os.makedirs(good, exist_ok=True)
    write(os.path.join(good, "luxtts_en_us_lexicon.tsv.zz"), raw_deflate(lexicon_text()))
    write(os.path.join(good, "luxtts_en_us_g2p_aux.json"), aux_json(AUX))

    # Lexicon variants.
    write(os.path.join(root, "zlib-wrapped.zz"), zlib.compress(lexicon_text()))
    write(os.path.join(root, "truncated.zz"), raw_deflate(lexicon_text())[:40])
    write(os.path.join(root, "not-utf8.zz"), raw_deflate(b"caf\xc3\tbad\n"))
    write(os.path.join(root, "empty.zz"), raw_deflate(b""))

    # Aux variants.
    def variant(name, change):
        aux = json.loads(json.dumps(AUX))
        change(aux)
        write(os.path.join(root, name), aux_json(aux))

    variant("aux-no-letters.json", lambda a: a.pop("letters"))
    variant("aux-no-verbsf.json", lambda a: a["flag_sets"].pop("verbsf"))
    variant("aux-no-phrases-at-all.json", lambda a: a.update(phrases={}))
    variant("aux-unread-flag-set-not-strings.json", lambda a: a["flag_sets"].update(unread=["x", 1]))
    variant("aux-homograph-not-string.json", lambda a: a["homographs"]["read"].update(past=["ɹˈɛd"]))
    variant("aux-phrase-not-object.json", lambda a: a["phrases"].update({"of course": "əvkˈɔːɹs"}))
    variant("aux-letter-not-string.json", lambda a: a["letters"].update(a=None))
    write(os.path.join(root, "aux-top-array.json"), b"[]")
    write(os.path.join(root, "aux-not-json.json"), b'{"phrases": {')


if __name__ == "__main__":
    main()
