/*
 * Arguments starting with '[' or the guard byte get one guard byte prepended before parsing;
 * unguarded strips exactly one leading guard byte afterwards, restoring each value.
 */
#include "bracket_guard.h"

namespace vqmeter {

namespace {

const char guard = '\x1f'; // Unit Separator: no name a person types

} // namespace

std::vector<std::string> guarded_arguments(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A value already starting with the guard is guarded again, so that stripping one guard
        // returns it exactly as given; argv[0] stays untouched.
        if (i > 0 && !arg.empty() && (arg[0] == '[' || arg[0] == guard))
            arg.insert(arg.begin(), guard);
        args.push_back(arg);
    }
    return args;
}

std::string unguarded(const std::string &value) {
    return !value.empty() && value[0] == guard ? value.substr(1) : value;
}

void unguard(std::string *value) {
    *value = unguarded(*value);
}

void unguard(std::vector<std::string> *values) {
    for (std::string &value : *values)
        unguard(&value);
}

} // namespace vqmeter
