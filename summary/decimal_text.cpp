/*
 * Checks the text's shape by hand before converting it, because strtod on its own would also take
 * leading blanks, inf, nan and hex.
 */
#include "decimal_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

bool plain_number(const std::string &text, double *value) {
    std::size_t i = 0;
    const auto digits = [&text, &i] {
        std::size_t n = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // mantissa counts digits on both sides of the point, so "5." and ".5" pass but "." or a lone
    // sign does not.
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    if (i != text.size())
        return false;
    *value = std::strtod(text.c_str(), nullptr);
    // strtod gives HUGE_VAL on overflow, as for 1e999, and isfinite refuses it.
    return std::isfinite(*value);
}
