#!/usr/bin/env python3
"""Trims a core file of the stack-walk fuzz seed program into a small seed.

    trim_core.py CORE OUT NAME

Keeps the ELF header, the notes and the segments, but of each data segment
larger than a page only the part from the page of a thread's stack pointer to
its end (the stack in use), or nothing (left as not dumped); code stays. The
files the NT_FILE note names are renamed NAME (a path relative to where the
fuzzer runs)."""
import struct
import sys

PT_LOAD, PT_NOTE = 1, 4
NT_PRSTATUS, NT_FILE = 1, 0x46494C45
KEEP = 4096
PF_X = 1


def main():
    src, dst, name = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    data = open(src, "rb").read()
    is64 = data[4] == 2
    if is64:
        ehdr_fmt, phdr_fmt = "<16sHHIQQQIHHHHHH", "<IIQQQQQQ"
    else:
        ehdr_fmt, phdr_fmt = "<16sHHIIIIIHHHHHH", "<IIIIIIII"
    eh = list(struct.unpack_from(ehdr_fmt, data, 0))
    phoff, phentsize, phnum = eh[5], eh[9], eh[10]
    phdrs = []
    for i in range(phnum):
        v = struct.unpack_from(phdr_fmt, data, phoff + i * phentsize)
        if is64:
            p_type, p_flags, off, vaddr, paddr, filesz, memsz, align = v
        else:
            p_type, off, vaddr, paddr, filesz, memsz, p_flags, align = v
        phdrs.append([p_type, p_flags, off, vaddr, paddr, filesz, memsz, align])

    word = 8 if is64 else 4
    sps = []
    notes = []
    for p in phdrs:
        if p[0] != PT_NOTE:
            continue
        at, end = p[2], p[2] + p[5]
        while at + 12 <= end:
            namesz, descsz, ntype = struct.unpack_from("<III", data, at)
            nname = data[at + 12:at + 12 + namesz]
            dstart = at + 12 + ((namesz + 3) & ~3)
            desc = data[dstart:dstart + descsz]
            at = dstart + ((descsz + 3) & ~3)
            if ntype == NT_PRSTATUS:
                # The stack pointer: rsp of x86-64 (register 19 from 112), esp of i386 (15 from 72).
                reg_off, index = (112, 19) if is64 else (72, 15)
                sps.append(struct.unpack_from("<Q" if is64 else "<I", desc, reg_off + index * word)[0])
            if ntype == NT_FILE:
                fmt = "<Q" if is64 else "<I"
                count = struct.unpack_from(fmt, desc, 0)[0]
                head = desc[:(2 + 3 * count) * word]
                desc = head + (name + b"\0") * count
            notes.append((nname, ntype, desc))

    note_blob = b""
    for nname, ntype, desc in notes:
        note_blob += struct.pack("<III", len(nname), len(desc), ntype)
        note_blob += nname + b"\0" * (((len(nname) + 3) & ~3) - len(nname))
        note_blob += desc + b"\0" * (((len(desc) + 3) & ~3) - len(desc))

    out_phdrs, chunks = [], []
    at = struct.calcsize(ehdr_fmt) + phnum * phentsize
    for p in phdrs:
        p_type, p_flags, off, vaddr, paddr, filesz, memsz, align = p
        if p_type == PT_NOTE:
            body = note_blob
            vaddr = memsz = 0
        elif p_type == PT_LOAD:
            body = data[off:off + filesz]
            if filesz > KEEP and not p_flags & PF_X:
                inside = [sp for sp in sps if vaddr <= sp < vaddr + memsz]
                if inside:
                    start = (min(inside) & ~4095) - vaddr
                    body = body[start:]
                    vaddr += start
                    memsz -= start
                else:
                    body = b""
        else:
            body = data[off:off + filesz]
        out_phdrs.append([p_type, p_flags, at, vaddr, paddr if p_type != PT_LOAD else 0,
                          len(body), memsz if p_type == PT_LOAD else len(body), 1])
        chunks.append(body)
        at += len(body)

    eh[5] = struct.calcsize(ehdr_fmt)
    eh[6] = 0  # no section headers
    eh[11] = eh[12] = eh[13] = 0
    out = bytearray(struct.pack(ehdr_fmt, *eh))
    for p in out_phdrs:
        p_type, p_flags, off, vaddr, paddr, filesz, memsz, align = p
        if is64:
            out += struct.pack(phdr_fmt, p_type, p_flags, off, vaddr, paddr, filesz, memsz, align)
        else:
            out += struct.pack(phdr_fmt, p_type, off, vaddr, paddr, filesz, memsz, p_flags, align)
    for c in chunks:
        out += c
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
