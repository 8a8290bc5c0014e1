// Names that come from the command line may hold any bytes; outputs that
// must be Unicode text (JSON, SVG) tell well-formed UTF-8 from the rest.
#ifndef VQMETER_UTF8_H
#define VQMETER_UTF8_H

#include <cstddef>
#include <string>

namespace vqmeter {

// Length of the well-formed UTF-8 character at s[i] (1 for ASCII), or 0 where
// the bytes there are no such character.
std::size_t utf8_length(const std::string &s, std::size_t i);

// `name` as Unicode text: every byte that is not part of a well-formed UTF-8
// character becomes the four characters \xHH (lower-case hex), and a
// backslash two backslashes, so that different names always give different
// texts and the name can be recovered; a UTF-8 name without a backslash comes
// out unchanged.
std::string escaped_name(const std::string &name);

} // namespace vqmeter

#endif
