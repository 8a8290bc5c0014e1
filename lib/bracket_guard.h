// CLI11 2.1.2 splits any value of a vector option that starts with '[' and
// ends with ']' at its commas (Option::_add_result), operands after "--"
// included, so "[r.txt,good.txt]" would name two other files. Every argument
// that starts with '[' (or with the guard byte itself) is given to CLI11 with
// a guard byte in front, and each value CLI11 returns is restored: every
// operand then names exactly the file given.
#ifndef VQMETER_BRACKET_GUARD_H
#define VQMETER_BRACKET_GUARD_H

#include <string>
#include <vector>

namespace vqmeter {

// The arguments as CLI11 is to see them (argv[0] first, unchanged).
std::vector<std::string> guarded_arguments(int argc, char **argv);

// A value CLI11 parsed, as it was on the command line.
std::string unguarded(const std::string &value);
void unguard(std::string *value);
void unguard(std::vector<std::string> *values);

} // namespace vqmeter

#endif
