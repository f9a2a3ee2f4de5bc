// tasklibs: shows the dynamic libraries of processes and cores.
#include "tasklibs/tasklibs.h"

int main(int argc, char** argv) {
    return tasklibs::run(argc, argv);
}
