#pragma once
// Who holds a lock on a file. flock needs no more than a descriptor open for
// reading, so anyone who may read a card file may lock it; a lock the
// program waits for must be one only its own runs could have taken.

namespace dos {

// Whether a flock lock on the open file `fd` is held by a process of this
// user or of the file's owner: the lock another run of the program takes,
// or one the file's owner, who may do anything to it, chose to take. A
// holder of any other user, or one that cannot be told (the kernel names
// each holder's process in /proc/locks; one gone since, or of another pid
// namespace, has no uid to read), holds no run of ours back. Without
// /proc/locks to read, every lock counts. Called once a lock was refused,
// so that what it finds is what refused it.
bool lockedByOneOfUs(int fd) noexcept;

}  // namespace dos
