/*
 * Turns a row into one line of netstrings and reads such a line back. The line holds the
 * directory, then the five required fields bare and in column order, then NAME=VALUE for each
 * optional column present. Decoding expects exactly that shape, taking each item with
 * take_netstring.
 */
#include "row_record.h"

#include <cstring>

namespace {

// "hello" becomes "5:hello,".
void append_netstring(const std::string &text, std::string *out) {
    *out += std::to_string(text.size());
    *out += ':';
    *out += text;
    *out += ',';
}

bool take_netstring(const char **cursor, const char *end, std::string *text) {
    const char *p = *cursor;
    std::size_t length = 0, digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // The length prefix is capped at 12 digits.
        if (++digits > 12)
            return false;
        length = length * 10 + static_cast<std::size_t>(*p - '0');
        ++p;
    }
    // There must be room after the colon for the length in bytes plus a comma. For "5:hello," the
    // room is 6 bytes, which is at least 5 + 1, and the byte after "hello" is ','.
    if (digits == 0 || p == end || *p != ':' ||
        static_cast<std::size_t>(end - p - 1) < length + 1 || p[1 + length] != ',')
        return false;
    text->assign(p + 1, length);
    *cursor = p + 2 + length;
    return true;
}

} // namespace

std::string encode_row_record(const row_record &record) {
    std::string out;
    append_netstring(record.directory, &out);
    // The required fields carry no name; their position alone tells them apart.
    for (int c = 0; c < required_columns; ++c)
        append_netstring(record.field[c], &out);
    for (int c = required_columns; c < column_count; ++c)
        if (record.has_column[c])
            append_netstring(std::string(column_name(c)) + "=" + record.field[c], &out);
    out += '\n';
    return out;
}

bool decode_row_record(const char *line, std::size_t size, row_record *record) {
    *record = row_record();
    const char *p = line;
    const char *const end = line + size;
    if (!take_netstring(&p, end, &record->directory))
        return false;
    for (int c = 0; c < required_columns; ++c) {
        if (!take_netstring(&p, end, &record->field[c]))
            return false;
        record->has_column[c] = true;
    }
    while (p < end) {
        std::string item;
        if (!take_netstring(&p, end, &item))
            return false;
        const std::size_t equals = item.find('=');
        int column = -1;
        // A name must match a column name in full: the prefix comparison plus the equal length
        // rule out "clipx" matching "clip". Only the text before the first '=' is the name, so a
        // value may itself hold '='.
        for (int c = required_columns; c < column_count && equals != std::string::npos; ++c)
            if (item.compare(0, equals, column_name(c)) == 0 &&
                std::strlen(column_name(c)) == equals)
                column = c;
        // A line is refused for an item without '=', an unknown or required column's name, or a
        // column given twice.
        if (column < 0 || record->has_column[column])
            return false;
        record->has_column[column] = true;
        record->field[column] = item.substr(equals + 1);
    }
    return true;
}
