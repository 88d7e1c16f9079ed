"""Pictures from the window dumps that xwd writes, with the standard library only."""

import struct

HEADER_FIELDS = 25  # CARD32 values, big-endian, at the start of every dump
Z_PIXMAP = 2
LSB_FIRST = 0


class WindowDump:
    """A dumped window as RGB rows, top to bottom."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def rows(self, first, last):
        """The RGB bytes of rows first..last-1."""
        return self.rgb[first * self.width * 3:last * self.width * 3]


def _byte_index(mask, byte_order):
    """Which byte of a 32-bit pixel holds the channel of `mask`."""
    if mask not in (0xFF, 0xFF00, 0xFF0000, 0xFF000000):
        raise ValueError(f"colour mask {mask:#x} is not one whole byte")
    shift_bytes = (mask.bit_length() - 1) // 8
    return shift_bytes if byte_order == LSB_FIRST else 3 - shift_bytes


def read_dump(data):
    """The RGB picture of a 24- or 32-bit true-colour dump (what a 24-bit X screen gives)."""
    fields = struct.unpack(">25I", data[:HEADER_FIELDS * 4])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class, red_mask, green_mask,
     blue_mask, _bits_per_rgb, _colormap_entries, colour_count) = fields[:20]
    if pixmap_format != Z_PIXMAP or bits_per_pixel != 32:
        raise ValueError(f"unsupported dump: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    offset = header_size + 12 * colour_count  # each colour map entry takes 12 bytes
    red, green, blue = (_byte_index(mask, byte_order) for mask in (red_mask, green_mask, blue_mask))
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * 4]
        if len(row) != width * 4:
            raise ValueError("the dump ends early")
        out = y * width * 3
        for channel, index in enumerate((red, green, blue)):
            rgb[out + channel:out + width * 3:3] = row[index::4]
    return WindowDump(width, height, bytes(rgb))
