#!/usr/bin/env python3
"""Seals a card file with the given program, on a pseudo-terminal of its
own, with WALLETWARD_TEST_QUICK_SEALING=1 in its environment, and prints the
key derivation limits its header holds: "OPSLIMIT MEMLIMIT".

    sealed_limits.py PROGRAM FOLDER
"""
import os
import pty
import select
import struct
import sys
import time

program, folder = sys.argv[1], sys.argv[2]
card_file = os.path.join(folder, "VAULTREC.DAT")
with open(card_file, "wb") as f:
    f.write(b'"Gold","4000 1234 5678","1/84","P.O. Box 15","Wilmington DE"\r\n')

pid, tty = pty.fork()
if pid == 0:
    os.environ["WALLETWARD_TEST_QUICK_SEALING"] = "1"
    os.execv(program, [program, "seal", folder])

seen = b""
answers = [b"Passphrase: ", b"Passphrase again: "]
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    ready, _, _ = select.select([tty], [], [], 1)
    if not ready:
        continue
    try:
        got = os.read(tty, 4096)
    except OSError:
        break  # the program has ended and closed the terminal
    if not got:
        break
    seen += got
    if answers and seen.endswith(answers[0]):
        answers.pop(0)
        seen = b""
        os.write(tty, b"correct horse battery\n")
_, status = os.waitpid(pid, 0)
if status != 0:
    sys.exit("seal ended with status %d: %r" % (status, seen))
with open(card_file, "rb") as f:
    header = f.read(26)
ops, mem = struct.unpack("<QQ", header[10:26])
print(ops, mem)
