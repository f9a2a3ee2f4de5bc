// in.vectord: the RIPng routing daemon for IPv6.
#include "in.vectord/daemon.h"
#include "platform/command/command.h"

int main(int argc, char** argv) {
    return command::end_output(vectord::daemon_main(argc, argv));
}
