// Numbers in camera files and set-up texts are read and written in the "C"
// locale whatever locale the process uses, so that a decimal point is always
// a point; no conversion switches the process's (or a thread's) locale, so
// other threads are never disturbed.
#pragma once

#include <string>

// The C library's string-to-double conversion as in the "C" locale: leading
// blanks, a sign, decimal or "0x" hexadecimal digits, "inf" and "nan";
// *end (when end is not null) is set behind the number, errno to ERANGE on
// overflow and underflow, exactly as strtod does.
double CTextToDouble(const char* text, char** end);

// printf's "%.*g" and "%.*f" of value as in the "C" locale; a negative
// precision is taken as 6, as printf does.
std::string CFormatGeneral(double value, int precision);
std::string CFormatFixed(double value, int precision);

// printf's "%d", or "0x%x" of the same bits (lower-case digits, no leading
// zeros) when hexadecimal is set.
std::string IntegerText(int value, bool hexadecimal);
