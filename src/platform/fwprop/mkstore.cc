// fwprop-mkstore: creates a firmware property store with the default variables.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/command/command.h"
#include "platform/fwprop/fwprop.h"
#include "platform/fwprop/fwprop_store.h"

// Builds the list of variables in memory, starting from the defaults and applying the name=value
// arguments in order, then writes the store in one go. A bad argument ends the program with status
// 1 before the file is created. An existing store is not overwritten, as store_create refuses it.
int main(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "fwprop-mkstore");
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: fwprop-mkstore store [name=value ...]\n");
        return command::end_output(1);
    }
    std::vector<fwprop::variable> vars = fwprop::default_variables();
    for (int i = 2; i < argc; ++i) {
        // Splits at the first '=', so "a=b=c" sets a to "b=c"; without any '=' the value is empty.
        const char* eq = std::strchr(argv[i], '=');
        std::string var = eq ? std::string(argv[i], static_cast<size_t>(eq - argv[i])) : argv[i];
        std::string value = eq ? eq + 1 : "";
        if (var.empty() || var.size() > 127) {
            command::warnx("bad variable name: %s", argv[i]);
            return command::end_output(1);
        }
        // A read offers the driver's value room and no more.
        if (value.size() > fwprop::FWPROP_MAXVALUE) {
            command::warnx("value of %s too long: %zu bytes, at most %zu can be read", var.c_str(),
                           value.size(), fwprop::FWPROP_MAXVALUE);
            return command::end_output(1);
        }
        bool replaced = false;
        for (auto& v : vars)
            if (v.first == var) v.second = value, replaced = true;
        // An added name is found by the loop if given again, so the later value wins and no name
        // is stored twice.
        if (!replaced) vars.emplace_back(var, value);
    }
    if (int err = fwprop::store_create(argv[1], vars)) {
        command::report(err, "%s", argv[1]);
        return command::end_output(1);
    }
    return command::end_output(0);
}
