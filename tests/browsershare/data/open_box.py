#!/usr/bin/env python3
"""Opens one AES-GCM box (nonce 12 | ciphertext | tag 16) with Python's
cryptography AESGCM, which shares no code with ours.

    open_box.py KEY_B64URL BOX_FILE

Writes the plaintext to stdout; exits 2 when the box fails authentication.
"""
import base64
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    key_text, path = sys.argv[1:3]
    key = base64.urlsafe_b64decode(key_text + "=" * (-len(key_text) % 4))
    with open(path, "rb") as src:
        box = src.read()
    try:
        plain = AESGCM(key).decrypt(box[:12], box[12:], None)
    except InvalidTag:
        sys.exit(2)
    sys.stdout.buffer.write(plain)


if __name__ == "__main__":
    main()
