// One line of a CSV manifest split into its fields (RFC 4180 quoting; a field
// cannot hold a line break, so a record is always one line).
#ifndef VQMETER_BATCH_CSV_LINE_H
#define VQMETER_BATCH_CSV_LINE_H

#include <string>
#include <vector>

// Splits `line` (without its line end) into `fields`. A field may be quoted,
// each quote in it doubled. On a fault, returns false and says what is wrong
// in `problem`, naming the field by its 1-based position.
bool split_csv_line(const std::string &line, std::vector<std::string> *fields,
                    std::string *problem);

#endif
