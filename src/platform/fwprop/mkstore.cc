// fwprop-mkstore: creates a firmware property store with the default variables.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fwprop/fwprop.h"
#include "platform/fwprop/fwprop_store.h"

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: fwprop-mkstore store [name=value ...]\n");
        return 1;
    }
    std::vector<fwprop::variable> vars = fwprop::default_variables();
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        std::string name = eq ? std::string(argv[i], static_cast<size_t>(eq - argv[i])) : argv[i];
        std::string value = eq ? eq + 1 : "";
        if (name.empty() || name.size() > 127) {
            std::fprintf(stderr, "fwprop-mkstore: bad variable name: %s\n", argv[i]);
            return 1;
        }
        // A read offers the driver's value room and no more.
        if (value.size() > fwprop::FWPROP_MAXVALUE) {
            std::fprintf(
                stderr,
                "fwprop-mkstore: value of %s too long: %zu bytes, at most %zu can be read\n",
                name.c_str(), value.size(), fwprop::FWPROP_MAXVALUE);
            return 1;
        }
        bool replaced = false;
        for (auto& v : vars)
            if (v.first == name) v.second = value, replaced = true;
        if (!replaced) vars.emplace_back(name, value);
    }
    if (int err = fwprop::store_create(argv[1], vars)) {
        std::fprintf(stderr, "fwprop-mkstore: %s: %s\n", argv[1], std::strerror(err));
        return 1;
    }
    return 0;
}
