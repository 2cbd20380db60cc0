/* Stands in for an agent in tests: shows whatever argument vector it was
   started with and waits until it is killed. */
#include <unistd.h>

int main(void) {
    for (;;)
        pause();
}
