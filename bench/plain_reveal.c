/* The least a program can spend on the title's reveal: 67 steps, each one
 * write() of about the bytes a step sends and one 15 ms poll() of the
 * keyboard, then a wait for a key without a timeout. A yardstick for
 * startup_bench.sh: what the title's timing costs whatever draws it. */
#include <poll.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    static const char step[] = "\033[16;30HA registerdit cards\r\n";
    struct pollfd in = {0, POLLIN, 0};
    for (int i = 0; i < 67; ++i) {
        if (write(1, step, strlen(step)) < 0) return 1;
        poll(&in, 1, 15);
    }
    static const char done[] = "\033[22;26HThe reveal is over";
    if (write(1, done, strlen(done)) < 0) return 1;
    poll(&in, 1, -1);
    return 0;
}
