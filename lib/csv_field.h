// A CSV field for outputs that carry file names (which may hold anything).
#ifndef VQMETER_CSV_FIELD_H
#define VQMETER_CSV_FIELD_H

#include <string>

namespace vqmeter {

// `text` as one CSV field: quoted as RFC 4180 does when it holds a comma, a
// quote or a line break. A spreadsheet takes a field that starts with =, +, -
// or @ for a formula, so such a field is quoted with a ' before it, which
// makes the spreadsheet show it as text.
std::string csv_field(const std::string &text);

} // namespace vqmeter

#endif
