#!/usr/bin/python3
"""Prints a Standard MIDI File as the independent reader sees it, one line per item:
"file <type> <tracks> <ticks per beat>", then per event "<delta> <kind> ..." where kind is
"tempo <microseconds>", "end", or the message's bytes in hexadecimal."""
import sys

import mido


def main(path):
    midi = mido.MidiFile(path)
    print("file", midi.type, len(midi.tracks), midi.ticks_per_beat)
    for track in midi.tracks:
        for msg in track:
            if msg.is_meta and msg.type == "set_tempo":
                print(msg.time, "tempo", msg.tempo)
            elif msg.is_meta and msg.type == "end_of_track":
                print(msg.time, "end")
            elif msg.is_meta:
                print(msg.time, "meta", msg.type)
            else:
                print(msg.time, " ".join("%02x" % b for b in msg.bytes()))


if __name__ == "__main__":
    main(sys.argv[1])
