/*
 * Turns any string into one CSV field, quoting it only when needed.
 */
#include "csv_field.h"

namespace vqmeter {

std::string csv_field(const std::string &text) {
    const bool formula =
        !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // For example, =A1 becomes "'=A1" and a"b becomes "a""b", each inner quote doubled.
    std::string quoted = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace vqmeter
