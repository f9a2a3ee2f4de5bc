// The run's settings: option flags, the -N name and the program name.
#pragma once

namespace verdump {

// An option's state: off, on because nothing else was asked for, or given.
enum flag_state : int { FLAG_OFF = 0, FLAG_DEFAULT = 1, FLAG_GIVEN = 2 };

struct settings {
    int v_flag = FLAG_OFF;             // -v verbose
    int s_flag = FLAG_OFF;             // -s symbols of each version
    int r_flag = FLAG_OFF;             // -r version dependencies
    int o_flag = FLAG_OFF;             // -o one line per item
    int n_flag = FLAG_OFF;             // -n normalise
    int l_flag = FLAG_OFF;             // -l reduced symbols
    int d_flag = FLAG_OFF;             // -d version definitions
    int c_flag = FLAG_OFF;             // -C demangle
    const char* name = nullptr;        // -N name, none when null
    const char* progname = "verdump";  // argv[0] as given, for diagnostics
};

}  // namespace verdump
