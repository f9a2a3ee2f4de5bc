// in.vectord: the RIPng routing daemon for IPv6.
#include "in.vectord/daemon.h"

int main(int argc, char** argv) {
    return vectord::daemon_main(argc, argv);
}
