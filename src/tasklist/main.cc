// tasklist: prints the status of processes.
#include "tasklist.h"

int main(int argc, char** argv) {
    return tasklist::run(argc, argv);
}
