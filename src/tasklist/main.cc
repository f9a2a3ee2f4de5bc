// tasklist: prints the status of processes.
#include "tasklist/tasklist.h"

int main(int argc, char** argv) {
    return tasklist::run(argc, argv);
}
