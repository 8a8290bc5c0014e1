// Telling well-formed UTF-8 from arbitrary bytes, for outputs that must carry
// report names (which come from the command line and may hold anything).
#ifndef VQMETER_SUMMARY_UTF8_H
#define VQMETER_SUMMARY_UTF8_H

#include <cstddef>
#include <string>

// Length of the well-formed UTF-8 character at s[i] (1 for ASCII), or 0 where
// the bytes there are no such character.
std::size_t utf8_length(const std::string &s, std::size_t i);

#endif
