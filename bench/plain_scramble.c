/* The yardstick of the scrambler: the least a careful plain program does to
 * encode or decode a file. It reads 64 KiB at a time, adds the seed (wrapped
 * by 255) or takes it away, writes a temporary file, syncs it and renames it
 * into place.
 *
 *   plain_scramble encode|decode SEED FROM TO
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void die(const char *what) {
    perror(what);
    exit(1);
}

int main(int argc, char **argv) {
    if (argc != 5 || (strcmp(argv[1], "encode") != 0 && strcmp(argv[1], "decode") != 0)) {
        fprintf(stderr, "usage: %s encode|decode SEED FROM TO\n", argv[0]);
        return 2;
    }
    const int encode = strcmp(argv[1], "encode") == 0;
    const int seed = atoi(argv[2]);
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.plain", argv[4]);
    int in = open(argv[3], O_RDONLY);
    if (in < 0) die(argv[3]);
    int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) die(temp);
    static unsigned char buf[1 << 16];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) die("read");
        for (ssize_t i = 0; i < n; ++i) {
            int c = encode ? buf[i] + seed : buf[i] - seed;
            if (c > 255) c -= 255;
            if (c < 0) c += 255;
            buf[i] = (unsigned char)c;
        }
        if (write(out, buf, (size_t)n) != n) die("write");
    }
    if (fsync(out) != 0) die("fsync");
    close(out);
    close(in);
    if (rename(temp, argv[4]) != 0) die("rename");
    return 0;
}
