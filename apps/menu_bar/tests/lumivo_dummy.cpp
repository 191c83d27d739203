// A stand-in for the gaze-trace application: runs until a signal ends it.
#include <unistd.h>

int main() {
    while (true) {
        pause();
    }
}
