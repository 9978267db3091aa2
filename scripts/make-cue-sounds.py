#!/usr/bin/env python3
"""Writes the two built-in listen cues: short wooden taps, made from damped tones and a
little noise. Run it again only to change their sound."""
import math
import random
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def tap(path, freqs, decay, length, noise, seed):
    rng = random.Random(seed)
    frames = int(RATE * length)
    samples = []
    for i in range(frames):
        t = i / RATE
        env = math.exp(-t / decay)
        tone = sum(a * math.sin(2 * math.pi * f * t) for f, a in freqs)
        click = rng.uniform(-1, 1) * math.exp(-t / 0.002) * noise
        samples.append(max(-1.0, min(1.0, 0.6 * env * tone + click)))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 32000)) for s in samples))


folder = Path(sys.argv[1] if len(sys.argv) > 1 else "resources/sounds")
folder.mkdir(parents=True, exist_ok=True)
tap(folder / "chess_move.wav", [(620, 0.7), (1240, 0.2), (1870, 0.1)], 0.025, 0.12, 0.5, 1)
tap(folder / "chess_capture.wav", [(480, 0.6), (960, 0.25), (1530, 0.15)], 0.035, 0.18, 0.7, 2)
