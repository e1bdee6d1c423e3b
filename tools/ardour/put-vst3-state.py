#!/usr/bin/env python3
"""Puts a plug-in state block into the one VST3 plug-in of an Ardour 7 session.

    put-vst3-state.py SESSION.ardour STATE

Ardour keeps a VST3 plug-in's state as a base64 <chunk> in the shape of a
.vstpreset file: a "VST3" header (format version, class id, offset of the chunk
list), the component's state ("Comp"), the controller's state ("Cont") and the
list of chunks ("List": id, offset, size). The component's state of a JUCE
plug-in is the plug-in's own state block, so STATE (written by halcyne-render
--save-state) replaces it; the controller's state stays. The parameter values
Ardour saved beside the chunk are dropped, so the state alone decides them.
"""
import base64
import re
import struct
import sys


def rebuild(chunk: bytes, component: bytes) -> bytes:
    if chunk[:4] != b"VST3":
        raise ValueError("the plug-in's chunk is not in the VST3 preset shape")
    version = chunk[4:8]
    class_id = chunk[8:40]
    (list_offset,) = struct.unpack("<q", chunk[40:48])
    listing = chunk[list_offset:]
    if listing[:4] != b"List":
        raise ValueError("no chunk list where the header points")
    (count,) = struct.unpack("<i", listing[4:8])
    parts = []
    for i in range(count):
        entry = listing[8 + 20 * i: 28 + 20 * i]
        chunk_id = entry[:4]
        offset, size = struct.unpack("<qq", entry[4:])
        parts.append((chunk_id, component if chunk_id == b"Comp" else chunk[offset:offset + size]))
    if not any(chunk_id == b"Comp" for chunk_id, _ in parts):
        parts.insert(0, (b"Comp", component))

    body = bytearray()
    entries = []
    offset = 48
    for chunk_id, data in parts:
        entries.append((chunk_id, offset, len(data)))
        body += data
        offset += len(data)
    out = bytearray(b"VST3" + version + class_id + struct.pack("<q", offset))
    out += body
    out += b"List" + struct.pack("<i", len(entries))
    for chunk_id, start, size in entries:
        out += chunk_id + struct.pack("<qq", start, size)
    return bytes(out)


def main() -> int:
    session, state = sys.argv[1], sys.argv[2]
    with open(session, encoding="utf-8") as f:
        xml = f.read()
    chunks = re.findall(r"<chunk>([^<]*)</chunk>", xml)
    if len(chunks) != 1:
        print(f"put-vst3-state: expected one VST3 chunk in {session}, found {len(chunks)}", file=sys.stderr)
        return 1
    with open(state, "rb") as f:
        component = f.read()
    new_chunk = base64.b64encode(rebuild(base64.b64decode(chunks[0]), component)).decode("ascii")
    xml = xml.replace(f"<chunk>{chunks[0]}</chunk>", f"<chunk>{new_chunk}</chunk>", 1)
    xml = re.sub(r'\s*<Port id="\d+" value="[^"]*"/>', "", xml)
    with open(session, "w", encoding="utf-8") as f:
        f.write(xml)
    return 0


if __name__ == "__main__":
    sys.exit(main())
