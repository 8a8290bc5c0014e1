// Names and messages as the batch shows them. A label, a path or a decoder's
// last line may hold any bytes, among them escape sequences that would drive
// the terminal and carriage returns that would hide the rest of a line; they
// are written out as text instead, exactly as vqmeter-summary writes them
// (its shown() and json_text(), which these call).
#ifndef VQMETER_BATCH_SHOWN_TEXT_H
#define VQMETER_BATCH_SHOWN_TEXT_H

#include <string>

// `text` with every control character (C0, DEL and the C1 range) and every
// byte that is not part of a well-formed UTF-8 character written as \xHH
// (lower-case hex), and each backslash doubled, so that the result is one
// line of printable text from which the bytes can be told back.
std::string shown_text(const std::string &text);

// A line the batch wrote itself (a LABEL.failed it made through shown_text)
// read back for the terminal: a line that is printable stays as it is (its
// backslashes are not doubled again); any other is escaped as above.
std::string shown_line(const std::string &line);

// A name as a JSON string holds it, the way vqmeter-summary writes file names
// and labels: a byte that is not part of a well-formed UTF-8 character as the
// four characters \xHH, and a backslash doubled.
std::string json_name(const std::string &name);

#endif
