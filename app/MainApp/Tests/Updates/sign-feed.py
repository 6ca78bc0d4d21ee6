#!/usr/bin/python3
# sign-feed.py <feed> : signs the feed with a fresh Ed25519 key, writes "<feed>.sig" (base64 of
# the 64-byte signature) and prints the public key (base64 of its 32 raw bytes).
import base64
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

feed = sys.argv[1]
key = Ed25519PrivateKey.generate()
with open(feed, 'rb') as f:
    data = f.read()
with open(feed + '.sig', 'wb') as f:
    f.write(base64.b64encode(key.sign(data)) + b'\n')
public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
print(base64.b64encode(public).decode())
