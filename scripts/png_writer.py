"""PNG files from raw 8-bit pixel rows, with the standard library only."""

import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_TYPES = {3: 2, 4: 6}  # channels -> PNG colour type: RGB, RGBA


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(width, height, channels, pixels):
    """PNG bytes of `pixels`: rows top to bottom, `channels` bytes per pixel (3 RGB, 4 RGBA)."""
    row_size = width * channels
    if len(pixels) != row_size * height:
        raise ValueError(f"{len(pixels)} bytes of pixels for {width}x{height}x{channels}")
    header = struct.pack(">IIBBBBB", width, height, 8, COLOUR_TYPES[channels], 0, 0, 0)
    # Filter type 0 on every row: the picture stays exactly as given.
    rows = b"".join(b"\x00" + pixels[y * row_size:(y + 1) * row_size] for y in range(height))
    return (PNG_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(rows, 9))
            + _chunk(b"IEND", b""))
