// The INI-file library: an in-memory INI object that is loaded from a file,
// read and changed key by key, and written back.
//
// A file is a list of sections "[name]", each a list of lines "key=value".
// Section and key names are compared without regard to ASCII case; the first
// of duplicate keys is the one read and changed. Everything the object does
// not touch is kept as loaded and written back in its place: unknown
// sections and keys, comment lines (";" or "#"), blank lines and lines
// without "=". Keys that are put and not yet present go at the end of their
// section; a new section goes at the end of the file.
//
// Values: blanks around a value are dropped on reading; a value that begins
// and ends with '"' is read without the quotes, and a string written with
// blanks at either end, or beginning with '"', is quoted so that it reads
// back the same. Integers are decimal ("0x" hexadecimal also read), in the
// 32-bit range (signed or unsigned); doubles are written as the shortest
// "%.15g" / "%.17g" text that reads back the same value. Numbers are always
// read and written in the "C" locale, whatever the process's locale.
//
// Results: the getters and putters give 1 for success and 0 for failure (a
// missing key, a value that is not a number, a name or value the format
// cannot hold); IniReadFromFile gives 1, or a negative code when the file
// cannot be read; IniWriteToFile gives 0, or a negative code when the file
// cannot be written. Paths may be in the platform's forms (HostPathOf in
// hostpath.h).
#pragma once

#include <cstdint>

struct IniObject;
using IniHandle = IniObject *;

constexpr std::int32_t kIniCannotOpen = -1;   // the file is not there or cannot be opened
constexpr std::int32_t kIniCannotRead = -2;   // a read error, or a file too large for an INI file
constexpr std::int32_t kIniCannotWrite = -3;  // the file could not be written
constexpr std::int32_t kIniBadObject = -4;    // a null object or path

// A new, empty object; null when memory is short. The argument is reserved
// and must be 0.
IniHandle IniNew(std::int32_t reserved);
void IniDispose(IniHandle ini);

// Replaces the object's contents with the file's.
std::int32_t IniReadFromFile(IniHandle ini, const char *path);
// Writes the object to the file by the platform's replace helper
// (replacefile.h): a failed write leaves the old file whole, the file keeps
// its mode, and a link keeps pointing at the replaced file.
std::int32_t IniWriteToFile(IniHandle ini, const char *path);

std::int32_t IniItemExists(IniHandle ini, const char *section, const char *key);
// Removes the key (every line of that key in the section); 1 when one was
// there.
std::int32_t IniRemoveItem(IniHandle ini, const char *section, const char *key);

std::int32_t IniGetInt(IniHandle ini, const char *section, const char *key, std::int32_t *value);
std::int32_t IniGetUInt(IniHandle ini, const char *section, const char *key, std::uint32_t *value);
std::int32_t IniGetDouble(IniHandle ini, const char *section, const char *key, double *value);
// Copies the value, cut to size - 1 bytes and zero-terminated.
std::int32_t IniGetStringIntoBuffer(IniHandle ini, const char *section, const char *key, char *buffer,
                                    std::uint32_t size);

std::int32_t IniPutInt(IniHandle ini, const char *section, const char *key, std::int32_t value);
std::int32_t IniPutUInt(IniHandle ini, const char *section, const char *key, std::uint32_t value);
std::int32_t IniPutDouble(IniHandle ini, const char *section, const char *key, double value);
std::int32_t IniPutString(IniHandle ini, const char *section, const char *key, const char *value);
