// sort: sorts, merges or checks text files.
#include "sort/options.h"

int main(int argc, char** argv) {
    return sort_main(argc, argv);
}
