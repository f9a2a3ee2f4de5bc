// taskwait: waits for processes to terminate.
#include "taskwait/taskwait.h"

int main(int argc, char** argv) {
    return taskwait::run(argc, argv);
}
