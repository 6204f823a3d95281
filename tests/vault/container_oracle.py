#!/usr/bin/env python3
"""The vault container read and written from its layout alone, with the
cryptography module's AES-GCM: an oracle for the C++ writer and reader.

  container_oracle.py open  FILE DEVICE_KEY_HEX            -> plaintext on stdout
  container_oracle.py build PLAIN DEVICE_KEY_HEX CONTENT_KEY_HEX KEY_NONCE_HEX -> container on stdout

`open` exits 1 with a message when any tag fails or the length disagrees.
"""
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 1048576


def chunk_nonce(i):
    return b"\0\0\0\0" + struct.pack("<Q", i)


def open_container(data, device_key):
    if len(data) < 84 or data[:8] != b"PELUVLT1":
        raise ValueError("not a container")
    version, chunk = struct.unpack_from("<II", data, 8)
    (length,) = struct.unpack_from("<Q", data, 16)
    if version != 1 or chunk != CHUNK:
        raise ValueError("unexpected version or chunk size")
    content_key = AESGCM(device_key).decrypt(data[24:36], data[36:84], None)
    aead = AESGCM(content_key)
    out, pos, i = [], 84, 0
    while pos < len(data):
        sealed = data[pos:pos + CHUNK + 16]
        out.append(aead.decrypt(chunk_nonce(i), sealed, None))
        pos += len(sealed)
        i += 1
    plain = b"".join(out)
    if len(plain) != length:
        raise ValueError("content length %d, plaintext %d" % (length, len(plain)))
    return plain


def build_container(plain, device_key, content_key, key_nonce):
    header = b"PELUVLT1" + struct.pack("<IIQ", 1, CHUNK, len(plain)) + key_nonce
    header += AESGCM(device_key).encrypt(key_nonce, content_key, None)
    aead = AESGCM(content_key)
    body = [aead.encrypt(chunk_nonce(i // CHUNK), plain[i:i + CHUNK], None) for i in range(0, len(plain), CHUNK)]
    return header + b"".join(body)


def main():
    mode = sys.argv[1]
    if mode == "open":
        data = open(sys.argv[2], "rb").read()
        try:
            sys.stdout.buffer.write(open_container(data, bytes.fromhex(sys.argv[3])))
        except (InvalidTag, ValueError) as e:
            print("refused: %s" % (e or "tag mismatch"), file=sys.stderr)
            sys.exit(1)
    elif mode == "build":
        plain = open(sys.argv[2], "rb").read()
        keys = [bytes.fromhex(a) for a in sys.argv[3:6]]
        sys.stdout.buffer.write(build_container(plain, *keys))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
