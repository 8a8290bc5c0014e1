// The numbers a manifest row holds, read strictly: blanks around them are
// allowed, nothing else that a number cannot be.
#ifndef VQMETER_BATCH_ROW_NUMBERS_H
#define VQMETER_BATCH_ROW_NUMBERS_H

#include <string>

// `text` without the blanks (spaces and tabs) at either end.
std::string trimmed(const std::string &text);

// A frame side as vqmeter accepts it: decimal digits, 1 to 2048.
bool parse_frame_side(const std::string &text, int *side);

// The same up to `largest` (vqmeter-score takes 16384).
bool parse_frame_side_up_to(const std::string &text, long largest, int *side);

// A positive number written in decimal, with or without a fraction ("2500",
// "812.5", ".5"); no sign, no exponent.
bool parse_positive_decimal(const std::string &text, double *value);

// A frame rate: a positive decimal ("25", "29.97") or a ratio of two positive
// whole numbers ("30000/1001").
bool parse_frame_rate(const std::string &text, double *rate);

#endif
