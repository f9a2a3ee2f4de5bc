// taskwait: waits for processes to terminate.
#include "platform/command/command.h"
#include "taskwait/taskwait.h"

int main(int argc, char** argv) {
    return command::end_output(taskwait::run(argc, argv));
}
