#!/usr/bin/env python3
"""The order in which a benchmark runs its variants, round by round.

Whichever tool writes second in a round pays for the kernel's fresh page-cache pages (the first
one's files still fill the cache), so no variant may keep a place. Over the rounds returned, each
variant runs before each other one exactly as often as after it: when the rounds are a multiple
of n!, every order runs equally often (shuffled), so each variant also takes every place equally
often; otherwise the rounds come in pairs, a random order and its reverse, so each variant's mean
place is the middle one. An odd count is rounded up.

  bench_order.py <rounds> <variant>... [--seed N]   prints one round per line
"""
import itertools
import math
import random
import sys


def balanced_rounds(rounds, count):
    """The smallest number of rounds, at least rounds, that can be balanced over count variants."""
    if count < 2:
        return max(rounds, 1)
    return rounds + rounds % 2


def orders(names, rounds, seed=None):
    names = list(names)
    rounds = balanced_rounds(rounds, len(names))
    rng = random.Random(seed)
    if len(names) < 2:
        return [tuple(names)] * rounds
    if rounds % math.factorial(len(names)) == 0:
        out = list(itertools.permutations(names)) * (rounds // math.factorial(len(names)))
        rng.shuffle(out)
        return out
    out = []
    for _ in range(rounds // 2):
        order = names[:]
        rng.shuffle(order)
        out += [tuple(order), tuple(reversed(order))]
    return out


def main():
    args = sys.argv[1:]
    seed = None
    if "--seed" in args:
        at = args.index("--seed")
        seed = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    for order in orders(args[1:], int(args[0]), seed):
        print(" ".join(order))


if __name__ == "__main__":
    main()
