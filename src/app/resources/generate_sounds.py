#!/usr/bin/env python3
"""Synthesizes the program's transfer sounds (our own, made here).

Four families ("spacy", "whistler", "purr", "flyby"), each with an incoming
and an outgoing sound: <family>_incoming.wav and <family>_outgoing.wav, mono,
22050 Hz, 16 bit. Run it to rewrite the files in ./sounds; the output is
deterministic.
"""
import math
import os
import random
import struct
import wave

RATE = 22050


def envelope(i, n, attack=0.02, release=0.25):
    t = i / RATE
    total = n / RATE
    a = min(1.0, t / attack)
    r = min(1.0, (total - t) / release)
    return max(0.0, min(a, r))


def spacy(rising):
    n = int(0.7 * RATE)
    phase = 0.0
    out = []
    for i in range(n):
        x = i / n if rising else 1 - i / n
        f = 420 + 520 * x + 18 * math.sin(2 * math.pi * 7 * i / RATE)
        phase += 2 * math.pi * f / RATE
        s = 0.55 * math.sin(phase) + 0.2 * math.sin(2.01 * phase)
        out.append(s * envelope(i, n))
    return out


def whistler(rising):
    n = int(0.6 * RATE)
    notes = (880, 1320) if rising else (1320, 880)
    phase = 0.0
    out = []
    for i in range(n):
        f = notes[0] if i < n // 2 else notes[1]
        f *= 1 + 0.004 * math.sin(2 * math.pi * 5 * i / RATE)
        phase += 2 * math.pi * f / RATE
        out.append(0.5 * math.sin(phase) * envelope(i, n, 0.01, 0.15))
    return out


def purr(rising):
    n = int(0.8 * RATE)
    phase = 0.0
    out = []
    for i in range(n):
        x = i / n if rising else 1 - i / n
        f = 110 + 40 * x
        phase += 2 * math.pi * f / RATE
        am = 0.6 + 0.4 * math.sin(2 * math.pi * 22 * i / RATE)
        s = math.sin(phase) + 0.5 * math.sin(2 * phase) + 0.25 * math.sin(3 * phase)
        out.append(0.35 * am * s * envelope(i, n, 0.05, 0.3))
    return out


def flyby(rising):
    rng = random.Random(42 if rising else 43)
    n = int(0.9 * RATE)
    low = 0.0
    phase = 0.0
    out = []
    for i in range(n):
        x = i / n
        # A whoosh: noise through a one-pole low-pass that opens and closes,
        # with a tone gliding past.
        cutoff = 0.02 + 0.25 * math.sin(math.pi * x)
        low += cutoff * (rng.uniform(-1, 1) - low)
        f = (300 + 600 * x) if rising else (900 - 600 * x)
        phase += 2 * math.pi * f / RATE
        out.append((1.4 * low + 0.25 * math.sin(phase)) * math.sin(math.pi * x) * envelope(i, n))
    return out


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = b"".join(
            struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32000)) for s in samples)
        w.writeframes(frames)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sounds")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("spacy", spacy), ("whistler", whistler), ("purr", purr),
                       ("flyby", flyby)):
        write(os.path.join(folder, name + "_incoming.wav"), make(True))
        write(os.path.join(folder, name + "_outgoing.wav"), make(False))


if __name__ == "__main__":
    main()
