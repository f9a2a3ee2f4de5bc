// tasktime: times a command.
#include "platform/command/command.h"
#include "tasktime/tasktime.h"

int main(int argc, char** argv) {
    return command::end_output(tasktime::run(argc, argv));
}
