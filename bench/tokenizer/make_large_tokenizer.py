#!/usr/bin/python3
"""Grows the test tokenizer.json to the size of the real translation model's
(about 256,000 tokens and 250,000 merges, 17 MB) for the load benchmark.
The merges stay consistent: each joins two existing tokens into a new one.
Usage: make_large_tokenizer.py SMALL_TOKENIZER_JSON OUT_JSON"""
import json
import random
import sys

small = json.load(open(sys.argv[1], encoding="utf-8"))
model = small["model"]
vocab = dict(model["vocab"])
merges = list(model["merges"])
rng = random.Random(5)
letters = [chr(c) for c in list(range(0x430, 0x450)) + list(range(0x61, 0x7B)) + list(range(0x3B1, 0x3CA))]
for ch in letters + ["\u2581" + c for c in letters]:
    if ch not in vocab:
        if len(ch) == 2 and ch[1] not in vocab:
            vocab[ch[1]] = len(vocab)
        if len(ch) == 2:
            merges.append("\u2581 " + ch[1])
        vocab[ch] = len(vocab)
tokens = list(vocab)
short = [t for t in tokens if 1 <= len(t) <= 3 and not t.startswith("<")]
while len(vocab) < 256_000:
    a = rng.choice(short)
    b = rng.choice(short)
    if b.startswith("\u2581"):
        continue
    new = a + b
    if new in vocab or len(new) > 12:
        continue
    vocab[new] = len(vocab)
    merges.append(a + " " + b)
    if len(new) <= 6:
        short.append(new)
model["vocab"] = vocab
model["merges"] = merges
next_id = len(vocab)
for tok in small["added_tokens"]:
    if tok["content"] not in vocab:
        tok["id"] = next_id
        next_id += 1
json.dump(small, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
