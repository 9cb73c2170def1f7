/* The yardstick of the card deletion: a plain program that copies a file
 * line by line, leaving one line out, into a temporary file, syncs it and
 * renames it into place.
 *
 *   plain_copy_lines LINE FROM TO      (LINE from 1; 0 keeps every line)
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void die(const char *what) {
    perror(what);
    exit(1);
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s LINE FROM TO\n", argv[0]);
        return 2;
    }
    const long skip = atol(argv[1]);
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.plain", argv[3]);
    FILE *in = fopen(argv[2], "rb");
    if (!in) die(argv[2]);
    FILE *out = fopen(temp, "wb");
    if (!out) die(temp);
    char *line = NULL;
    size_t cap = 0;
    long n = 0;
    for (ssize_t len; (len = getline(&line, &cap, in)) > 0;) {
        if (++n == skip) continue;
        if (fwrite(line, 1, (size_t)len, out) != (size_t)len) die("write");
    }
    if (ferror(in)) die("read");
    free(line);
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) die("sync");
    fclose(out);
    fclose(in);
    if (rename(temp, argv[3]) != 0) die("rename");
    return 0;
}
