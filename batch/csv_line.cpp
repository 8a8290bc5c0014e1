/*
 * Splits one line of comma-separated text into fields, where a field in double quotes may hold
 * commas and a doubled quote stands for one quote. split_csv_line walks the line field by field
 * and passes quoted fields to take_quoted; problems name fields by number from 1.
 */
#include "csv_line.h"

namespace {

const char *const unclosed_quote =
    "a quoted field is not closed on its line (a field cannot hold a line break)";

// Reads the quoted field that starts at line[*i] (the opening quote); leaves
// *i just past the closing quote.
bool take_quoted(const std::string &line, std::size_t *i, std::string *value) {
    // For "a""b" it appends "a", sees the doubled quote, appends '"', then appends "b" at the next
    // quote, giving a"b with *i past that quote.
    std::size_t p = *i + 1;
    for (;;) {
        const std::size_t quote = line.find('"', p);
        if (quote == std::string::npos)
            return false;
        value->append(line, p, quote - p);
        if (quote + 1 < line.size() && line[quote + 1] == '"') {
            *value += '"';
            p = quote + 2;
            continue;
        }
        *i = quote + 1;
        return true;
    }
}

} // namespace

bool split_csv_line(const std::string &line, std::vector<std::string> *fields,
                    std::string *problem) {
    fields->clear();
    std::size_t i = 0;
    for (;;) {
        std::string value;
        const std::string number = std::to_string(fields->size() + 1);
        if (i < line.size() && line[i] == '"') {
            if (!take_quoted(line, &i, &value)) {
                *problem = unclosed_quote;
                return false;
            }
            // Only a comma or the line's end may follow the closing quote: "a"b fails at field 1.
            if (i < line.size() && line[i] != ',') {
                *problem = "text after the closing quote of field " + number;
                return false;
            }
        } else {
            std::size_t comma = line.find(',', i);
            if (comma == std::string::npos)
                comma = line.size();
            value.assign(line, i, comma - i);
            i = comma;
            // A quote inside an unquoted field is refused rather than kept.
            if (value.find('"') != std::string::npos) {
                *problem = "a quote inside unquoted field " + number +
                           ": quote the whole field and double each quote in it";
                return false;
            }
        }
        fields->push_back(value);
        // An empty line gives one empty field, and "a," gives "a" and an empty field.
        if (i >= line.size())
            return true;
        ++i; // past the comma: a field follows, empty if the line ends here
    }
}
