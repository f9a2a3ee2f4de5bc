// taskmon: reports active process statistics.
#include <cstdlib>

#include "taskmon/taskmon.h"

int main(int argc, char** argv) {
    int status = taskmon::run(argc, argv);
    std::exit(status);
}
