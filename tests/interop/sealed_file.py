#!/usr/bin/python3
"""A second, independent reader and writer of version 2 sealed card files,
written from docs/sealed-file.md alone, with PyNaCl (python3-nacl).

    sealed_file.py read PASSFILE SEALED          plain bytes to stdout
    sealed_file.py write PASSFILE PLAIN SEALED OPS MEM

PASSFILE holds the passphrase's bytes and nothing else. Exit status 0 when
done; 3 for a wrong passphrase, 4 for a damaged file, 2 for bad usage.
"""
import os
import sys

import nacl.bindings as b
import nacl.exceptions

MARK = b"\x1aWWSEAL\x00"
HEADER = 155
CHUNK = 65536
ABYTES = 17  # tag byte + Poly1305 MAC
CEIL_OPS = 10
CEIL_MEM = 1 << 30


class WrongPassphrase(Exception):
    pass


class Damaged(Exception):
    pass


def le64(n):
    return n.to_bytes(8, "little")


def derive(passphrase, salt, ops, mem):
    return b.crypto_pwhash_alg(32, passphrase, salt, ops, mem, b.crypto_pwhash_ALG_ARGON2ID13)


def write(plain, passphrase, ops, mem):
    file_key = os.urandom(32)
    salt = os.urandom(16)
    nonce = os.urandom(24)
    head = MARK + bytes([2, 1]) + le64(ops) + le64(mem) + salt + nonce
    assert len(head) == 66
    wrapped = b.crypto_aead_xchacha20poly1305_ietf_encrypt(file_key, head, nonce, derive(passphrase, salt, ops, mem))
    assert len(wrapped) == 48
    state = b.crypto_secretstream_xchacha20poly1305_state()
    stream_header = b.crypto_secretstream_xchacha20poly1305_init_push(state, file_key)
    head += wrapped + stream_header
    assert len(head) == 138
    head += b.crypto_secretstream_xchacha20poly1305_push(
        state, b"", head, b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
    assert len(head) == HEADER
    out = [head]
    pos = 0
    while True:
        piece = plain[pos:pos + CHUNK]
        final = len(piece) < CHUNK
        tag = (b.crypto_secretstream_xchacha20poly1305_TAG_FINAL if final
               else b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        out.append(b.crypto_secretstream_xchacha20poly1305_push(state, piece, None, tag))
        pos += len(piece)
        if final:
            return b"".join(out)


def read(data, passphrase):
    if data[:8] != MARK or len(data) < HEADER:
        raise Damaged("no mark, or cut short")
    if data[8] != 2 or data[9] != 1:
        raise Damaged("version or key derivation")
    ops = int.from_bytes(data[10:18], "little")
    mem = int.from_bytes(data[18:26], "little")
    if not (1 <= ops <= CEIL_OPS and 8192 <= mem <= CEIL_MEM and mem % 1024 == 0):
        raise Damaged("limits")
    salt, nonce = data[26:42], data[42:66]
    try:
        file_key = b.crypto_aead_xchacha20poly1305_ietf_decrypt(
            data[66:114], data[0:66], nonce, derive(passphrase, salt, ops, mem))
    except nacl.exceptions.CryptoError:
        raise WrongPassphrase()
    state = b.crypto_secretstream_xchacha20poly1305_state()
    b.crypto_secretstream_xchacha20poly1305_init_pull(state, data[114:138], file_key)
    try:
        text, tag = b.crypto_secretstream_xchacha20poly1305_pull(state, data[138:155], data[0:138])
    except nacl.exceptions.CryptoError:
        raise Damaged("header check")
    if text or tag != b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE:
        raise Damaged("header check tag")
    plain = []
    pos = HEADER
    while True:
        piece = data[pos:pos + CHUNK + ABYTES]
        if len(piece) < ABYTES:
            raise Damaged("cut short")
        try:
            text, tag = b.crypto_secretstream_xchacha20poly1305_pull(state, piece, None)
        except nacl.exceptions.CryptoError:
            raise Damaged("chunk")
        whole = len(piece) == CHUNK + ABYTES
        final = tag == b.crypto_secretstream_xchacha20poly1305_TAG_FINAL
        if whole == final or (not final and tag != b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE):
            raise Damaged("chunk tag")
        plain.append(text)
        pos += len(piece)
        if final:
            return b"".join(plain)


def main(argv):
    try:
        if argv[1] == "read" and len(argv) == 4:
            with open(argv[2], "rb") as f:
                passphrase = f.read()
            with open(argv[3], "rb") as f:
                data = f.read()
            sys.stdout.buffer.write(read(data, passphrase))
            return 0
        if argv[1] == "write" and len(argv) == 7:
            with open(argv[2], "rb") as f:
                passphrase = f.read()
            with open(argv[3], "rb") as f:
                plain = f.read()
            sealed = write(plain, passphrase, int(argv[5]), int(argv[6]))
            fd = os.open(argv[4], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(sealed)
            return 0
    except WrongPassphrase:
        print("sealed_file.py: wrong passphrase", file=sys.stderr)
        return 3
    except Damaged as e:
        print("sealed_file.py: damaged: %s" % e, file=sys.stderr)
        return 4
    except IndexError:
        pass
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
