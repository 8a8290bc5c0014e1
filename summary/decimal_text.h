// Numbers given on the command line, read strictly.
#ifndef VQMETER_SUMMARY_DECIMAL_TEXT_H
#define VQMETER_SUMMARY_DECIMAL_TEXT_H

#include <string>

// A decimal number that fills the whole text: an optional sign, digits with an
// optional fraction, an optional exponent; no blanks, inf, nan or hex. False
// for anything else and for a value past what a double holds.
bool plain_number(const std::string &text, double *value);

#endif
