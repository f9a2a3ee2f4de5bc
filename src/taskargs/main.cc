// taskargs: shows process arguments, environment and auxiliary vectors.
#include "taskargs/taskargs.h"

int main(int argc, char** argv) {
    return taskargs::run(argc, argv);
}
