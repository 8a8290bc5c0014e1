// Conversion and checking of the numeric operands.
#ifndef VQMETER_COMMAND_LINE_H
#define VQMETER_COMMAND_LINE_H

// Largest accepted width or height.
constexpr int max_dimension = 2048;

// Converts text as atoi does (leading blanks, an optional sign, decimal digits up
// to the first non-digit; no digits gives 0), except that a value beyond the range
// of int saturates to INT_MIN or INT_MAX instead of wrapping into range.
int operand_value(const char *text);

// Converts a width or height operand; false when its value lies outside 0..2048.
bool parse_dimension(const char *text, int *value);

#endif
