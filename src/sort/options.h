// The front end: start-up, the command line and the step between parsing and work.
#pragma once

#include "sort/settings.h"

// Clears the settings, sets the locale, the pivot seed, the exit handler and signals.
void initialize_pre(sort_t* settings);
// Parses the command line into the settings; every error ends the process.
void options(sort_t* settings, int argc, char** argv);
// Key conversions, input identities, the output guard and the standard input stream.
void initialize_post(sort_t* settings);
// The whole program: check, or internal sort and merge.
int sort_main(int argc, char** argv);
