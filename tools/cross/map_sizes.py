#!/usr/bin/env python3
"""Code, read-only data, data and bss the library contributes to a linked
program, from the linker map: input sections taken from the library's
archive (libomx_mp3enc_tavo.a), summed by output section."""
import re
import sys


def main(path):
    sums = {'text': 0, 'rodata': 0, 'data': 0, 'bss': 0}
    pending = None
    kinds = (('.text', 'text'), ('.rodata', 'rodata'), ('.data', 'data'), ('.bss', 'bss'))
    for line in open(path, errors='replace'):
        m = re.match(r'^ (\.[\w.$]+)\s*$', line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r'^ (\.[\w.$]+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)', line)
        if not m:
            pending = None
            continue
        name = m.group(1) or pending
        pending = None
        if not name or 'libomx_mp3enc_tavo.a' not in m.group(4):
            continue
        for prefix, kind in kinds:
            if name == prefix or name.startswith(prefix + '.'):
                sums[kind] += int(m.group(3), 16)
    print('library text %d rodata %d data %d bss %d bytes' % (sums['text'], sums['rodata'], sums['data'], sums['bss']))


if __name__ == '__main__':
    main(sys.argv[1])
