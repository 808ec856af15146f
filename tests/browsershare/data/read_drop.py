#!/usr/bin/env python3
"""An independent reader of encrypted drop files.

    read_drop.py KEY_B64URL CIPHERTEXT_FILE ENC_NAME_B64URL PLAINTEXT_OUT

Writes the decrypted file to PLAINTEXT_OUT and the decrypted name (UTF-8) to
stdout. Exits 2 when a frame or the name fails authentication, 3 when the
framing is malformed.
"""
import base64
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def open_box(aes, box):
    return aes.decrypt(box[:12], box[12:], None)


def main():
    key_text, path, name_text, out_path = sys.argv[1:5]
    key = b64url(key_text)
    if len(key) != 32:
        sys.exit(3)
    aes = AESGCM(key)
    try:
        with open(path, "rb") as src, open(out_path, "wb") as out:
            while True:
                prefix = src.read(4)
                if not prefix:
                    break
                if len(prefix) != 4:
                    sys.exit(3)
                (length,) = struct.unpack(">I", prefix)
                if not 29 <= length <= 1048604:
                    sys.exit(3)
                box = src.read(length)
                if len(box) != length:
                    sys.exit(3)
                out.write(open_box(aes, box))
        name = open_box(aes, b64url(name_text))
    except InvalidTag:
        sys.exit(2)
    sys.stdout.buffer.write(name)


if __name__ == "__main__":
    main()
