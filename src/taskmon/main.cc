// taskmon: reports active process statistics.
#include "platform/command/command.h"
#include "taskmon/taskmon.h"

int main(int argc, char** argv) {
    return command::end_output(taskmon::run(argc, argv));
}
