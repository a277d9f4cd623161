#!/usr/bin/env python3
"""Reference values for the gradient colour tests, computed independently of the program.

Colour adjustment: the per-channel rules written out with Python integers (division truncating
toward zero), hue turns through the standard library's colorsys, gamma with floating point.
Randomized node positions: the spacing rule simulated with a known random sequence.
Run it to print the tables the tests hold."""
import colorsys
import math


def div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def scale(x, a):
    return 255 - div((100 - a) * (255 - x), 100) if a > 0 else div((a + 100) * x, 100)


def balance(rgb, r, g, b, preserve):
    amounts = [r, g, b]
    if preserve:
        m = div(r + g + b, 3)
        amounts = [max(-100, min(100, v - m)) for v in amounts]
    return tuple(scale(x, a) for x, a in zip(rgb, amounts))


def hue_turn(rgb, degrees):
    h, l, s = colorsys.rgb_to_hls(*(c / 255 for c in rgb))
    r, g, b = colorsys.hls_to_rgb((h + degrees / 360) % 1, l, s)
    return tuple(round(c * 255) for c in (r, g, b))


def gamma(rgb, position):
    g = 0.1 * math.exp(position * math.log(100) / 100)
    return tuple(0 if x == 0 else round((x / 255) ** g * 255) for x in rgb)


def contrast(rgb, k):
    out = []
    for x in rgb:
        if k > 0:
            out.append(div((100 - k) * x, 100) if x <= 128 else 255 - div((100 - k) * (255 - x), 100))
        else:
            out.append(128 + div((k + 100) * (x - 128), 100) if x >= 128 else 128 - div((k + 100) * (128 - x), 100))
    return tuple(out)


def positions(count, randomly, pick):
    """Node positions of one part: pick(range) stands for the random source."""
    result = [0]
    remaining = 400
    for i in range(count - 1):
        share = max(remaining, 0) // (count - i)
        step = pick(share) + share // 2 if randomly and share > 0 else share
        step = max(step, 1)
        p = min(result[-1] + step, 399)
        if p != result[-1]:
            result.append(p)
        remaining -= step
    return result


if __name__ == "__main__":
    print("balance red+30 preserve (100,100,100):", balance((100, 100, 100), 30, 0, 0, True))
    print("balance red+30 preserve (0,128,255):", balance((0, 128, 255), 30, 0, 0, True))
    print("balance red+100 no preserve (10,20,30):", balance((10, 20, 30), 100, 0, 0, False))
    print("balance red-100 no preserve (200,20,30):", balance((200, 20, 30), -100, 0, 0, False))
    print("hue 270 + 180 (102,0,204):", hue_turn((102, 0, 204), 180), colorsys.rgb_to_hls(102 / 255, 0, 204 / 255))
    print("gamma position 100 (200,100,250):", gamma((200, 100, 250), 100))
    print("gamma position 0 (200,100,3):", gamma((200, 100, 3), 0))
    print("contrast 50 (100,128,200):", contrast((100, 128, 200), 50))
    print("contrast -50 (100,128,200):", contrast((100, 128, 200), -50))
    print("even 4:", positions(4, False, None))
    print("even 7:", positions(7, False, None))
    print("random 12, always the top:", positions(12, True, lambda r: r - 1))
    print("random 400, always the top:", positions(400, True, lambda r: r - 1)[-5:],
          len(positions(400, True, lambda r: r - 1)))
