/*
 * Thin wrappers over vqmeter-summary's shown() and json_text(); shown_line returns a line
 * unchanged when escaping it would only double its backslashes.
 */
#include "shown_text.h"
#include "summary_output.h"

std::string shown_text(const std::string &text) {
    return shown(text);
}

std::string shown_line(const std::string &line) {
    std::string doubled;
    for (char c : line)
        doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string escaped = shown(line);
    return escaped == doubled ? line : escaped;
}

std::string json_name(const std::string &name) {
    return json_text(name);
}
