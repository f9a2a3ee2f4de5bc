// taskstack: shows the call stacks of processes and cores.
#include "taskstack/taskstack.h"

int main(int argc, char** argv) {
    return taskstack::run(argc, argv);
}
