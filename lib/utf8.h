// Telling well-formed UTF-8 from arbitrary bytes, for outputs that must carry
// file names (which come from the command line and may hold any bytes) as
// Unicode text: JSON strings, SVG text.
#ifndef VQMETER_UTF8_H
#define VQMETER_UTF8_H

#include <cstddef>
#include <string>

namespace vqmeter {

// Length of the well-formed UTF-8 character at s[i] (1 for ASCII), or 0 where
// the bytes there are no such character.
std::size_t utf8_length(const std::string &s, std::size_t i);

// A file name as Unicode text: every byte that is not part of a well-formed
// UTF-8 character becomes the four characters \xHH (lower-case hex), and a
// backslash becomes two, so that different names always give different texts
// and the name can be recovered; a UTF-8 name without a backslash is unchanged.
std::string escaped_name(const std::string &name);

} // namespace vqmeter

#endif
