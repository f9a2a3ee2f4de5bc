// sort: sorts, merges or checks text files.
#include "platform/command/command.h"
#include "sort/options.h"

int main(int argc, char** argv) {
    return command::end_output(sort_main(argc, argv));
}
