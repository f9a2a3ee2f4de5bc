// sort: sorts, merges or checks text files.
#include "options.h"

int main(int argc, char** argv) {
    return sort_main(argc, argv);
}
