// tasktime: times a command.
#include "tasktime/tasktime.h"

int main(int argc, char** argv) {
    return tasktime::run(argc, argv);
}
