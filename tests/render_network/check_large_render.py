#!/usr/bin/env python3
"""Reads a rendered bitmap with a reader of its own: a 24-bit uncompressed Windows bitmap of the
given size whose pixel data fills the file, holding a picture (many colours, not one)."""
import struct
import sys


def main(path, width, height):
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:2] == b'BM', 'not a bitmap'
    size, _, offset = struct.unpack_from('<IIi', data, 2)
    assert size == len(data), 'file size %d, header says %d' % (len(data), size)
    header, w, h, planes, bits, compression = struct.unpack_from('<IiiHHI', data, 14)
    assert header >= 40, 'header of %d bytes' % header
    assert (w, abs(h)) == (width, height), 'size %d x %d' % (w, h)
    assert planes == 1 and bits == 24 and compression == 0, 'format %d/%d/%d' % (planes, bits, compression)
    stride = (width * 3 + 3) // 4 * 4
    assert offset + stride * height <= len(data), 'pixel data cut short'
    colours = set()
    for y in range(0, height, 97):
        row = data[offset + y * stride: offset + y * stride + width * 3]
        for x in range(0, width, 89):
            colours.add(row[x * 3: x * 3 + 3])
    assert len(colours) >= 16, 'only %d colours in the samples' % len(colours)
    print('%s: %d x %d, 24 bits, %d colours among the samples' % (path, width, height, len(colours)))


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
